/*
 * Builds the schema hash text from a tag, a count and a digest of the tag alone.
 */
#include "neural/deep/schema_hash.hpp"

#include <array>

#include "support/fnv1a.hpp"

namespace venlora::neural::deep {

namespace {
constexpr std::uint64_t kDigestStart = 0x14650fb0739d0383ULL;
}

std::uint64_t pair_text_digest(std::string_view text) {
  std::array<bool, 256> seen{};
  std::uint64_t distinct = 0;
  for (const char c : text) {
    // The cast keeps the index within 0 to 255; where char is signed, bytes above 127 would
    // otherwise index negatively.
    auto& s = seen[static_cast<unsigned char>(c)];
    if (!s) ++distinct;
    s = true;
  }
  return fnv1a_64(text, kDigestStart) ^ distinct;
}

std::string build_schema_hash(std::string_view tag, std::uint64_t count) {
  std::string out(tag);
  out += ':';
  out += std::to_string(count);
  out += ':';
  out += std::to_string(pair_text_digest(tag));
  return out;
}

}  // namespace venlora::neural::deep
