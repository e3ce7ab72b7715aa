#pragma once
// A fixed-key 64-bit checksum of a byte string: SipHash-1-3 under the all-zero
// key over the string's length (8 bytes, little-endian) followed by its
// bytes. It tells whether stored bytes are the ones that were written; it is
// no defence against an adversary, since the key is public.
#include <cstdint>
#include <string_view>

namespace venlora {

std::uint64_t fingerprint_bytes(std::string_view bytes);

// SipHash-1-3 under the all-zero key over the bytes alone, without the length
// prefix (the hash's own last block still counts the bytes).
std::uint64_t siphash13_bytes(std::string_view bytes);

}  // namespace venlora
