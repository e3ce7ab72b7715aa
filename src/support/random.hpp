#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace venlora {

// SplitMix64's output function: a bijective mix of the 64 bits of z.
inline std::uint64_t splitmix64_finalize(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// SplitMix64: the source of every random draw of the system.
struct SplitMix64 {
  std::uint64_t state;

  explicit SplitMix64(std::uint64_t seed) : state(seed) {}

  std::uint64_t next_u64() { return splitmix64_finalize(state += 0x9E3779B97F4A7C15ull); }
  // Uniform in [0, 1) with 53 random bits.
  double next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
};

// One step of the 64-bit linear congruential generator of the graph
// forecasters and the deep decision models (their stored draws depend on it).
inline std::uint64_t lcg64_step(std::uint64_t state) {
  return state * 6364136223846793005ull + 1442695040888963407ull;
}

// xorshift64 (shifts 13, 7, 17): the graph transformer's parameter
// initialisation, whose draws are fixed by its stored models.
struct XorShift64 {
  std::uint64_t state;

  explicit XorShift64(std::uint64_t seed) : state(seed) {}

  std::uint64_t next_u64() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// The fixed matrices of the graph forecasters and the deep decision models:
// `rows` rows of `width` values in [-scale, scale), row by row, from a
// 64-bit linear congruential state that the caller owns and that advances
// before each draw. Continuing from the returned state draws the next rows.
inline std::vector<std::vector<double>> draw_uniform_rows(std::size_t rows, std::size_t width,
                                                          std::uint64_t& state, double scale) {
  std::vector<std::vector<double>> out;
  if (rows == 0 || width == 0) return out;
  out.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<double> row(width);
    for (std::size_t c = 0; c < width; ++c) {
      state = lcg64_step(state);
      const double u = static_cast<double>(state >> 11) * 0x1.0p-53;
      row[c] = (2.0 * u - 1.0) * scale;
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace venlora
