#pragma once
// Text cells read as numbers under one strict grammar, and names paired with
// their positions.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace venlora::core {

// True when the whole text is an optional sign followed by digits with an
// optional decimal point (before, among or after them) and an optional
// exponent, or by inf, infinity or nan in any letter case. Blanks, hex, digit
// separators and the empty text are refused; strtod's wider forms are not
// numbers here.
bool is_numeric_text(std::string_view text);

// The cells as f64 in order; the first that is not a number fails with
// "feature '<name>' must be numeric or marked categorical". NaN and the
// infinities are returned as such.
CoreResult<std::vector<double>> parse_numeric_cells(std::span<const std::string> cells, std::string_view name);

// parse_numeric_cells, then "feature '<name>' must contain finite numeric
// values" for a NaN or infinite value.
CoreResult<std::vector<double>> parse_numeric_column(std::span<const std::string> cells, std::string_view name);

// (copy of names[i], first + i) for every name.
std::vector<std::pair<std::string, std::uint64_t>> name_positions(std::span<const std::string> names,
                                                                  std::uint64_t first);

}  // namespace venlora::core
