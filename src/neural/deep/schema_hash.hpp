#pragma once
// The text digest of the deep models and the schema hash every deep
// artifact carries (written, never compared).
#include <cstdint>
#include <string>
#include <string_view>

namespace venlora::neural::deep {

// FNV-1a from 0x14650fb0739d0383, then XOR the number of distinct bytes.
std::uint64_t pair_text_digest(std::string_view text);

// "<tag>:<count>:<digest of tag>".
std::string build_schema_hash(std::string_view tag, std::uint64_t count);

}  // namespace venlora::neural::deep
