#pragma once
// The 64-bit FNV-1a run over a text's bytes from a given start state. Several
// digests of the system start from a state of their own rather than the
// usual offset basis, so the start is a parameter.
#include <cstdint>
#include <string_view>

namespace venlora {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ULL;

// For every byte c in order: state = (state XOR c) * prime, modulo 2^64.
constexpr std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t state = kFnv1aOffsetBasis) {
  for (const char c : bytes) state = (state ^ static_cast<unsigned char>(c)) * kFnv1aPrime;
  return state;
}

}  // namespace venlora
