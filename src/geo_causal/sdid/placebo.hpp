#pragma once
// Placebo draws and the runner of placebo fits. A draw ranks the control
// units by a 64-bit key: each id's byte hash mixed with the seed, so every
// seed ranks the units afresh. Draw i uses the seed plus i, so neighbouring
// seeds share all but one draw.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_causal/error.hpp"
#include "support/function_ref.hpp"

namespace venlora::geo_causal {

std::uint64_t placebo_unit_key(std::string_view unit_id, std::uint64_t seed);

// The first k controls by key (ties keep the ascending id order), or all of
// them when there are fewer.
std::vector<std::string> draw_placebo_units(std::span<const std::string> controls_ascending, std::uint64_t k,
                                            std::uint64_t seed);

// Each placebo is a whole synthetic-DID fit: a million of them run for
// hours on a small panel already, more would run for days.
inline constexpr std::uint64_t kMaxPlaceboFits = 1'000'000;

// fit(i) for i in [0, n), gathered by index; n above kMaxPlaceboFits is
// invalid input. In parallel the fits run on
// the default pool; either way a failure reports the lowest failing index,
// so the outcome never depends on scheduling or the thread count.
GeoCausalResult<std::vector<double>> run_placebo_fits(std::uint64_t n, bool parallel,
                                                      FunctionRef<GeoCausalResult<double>(std::uint64_t)> fit);

}  // namespace venlora::geo_causal
