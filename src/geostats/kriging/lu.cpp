#include "geostats/kriging/lu.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <experimental/simd>
#include <limits>

#include "support/parallel.hpp"

namespace venlora::geostats::kriging {

namespace {

constexpr double kPivotTolerance = 2.842170943040401e-14;  // 2^-45
constexpr double kSmallestPivotScale = 2.2250738585072014e-308;  // the smallest normal double
// Updates below this many entries run on the calling thread.
constexpr std::size_t kParallelEntries = 1 << 15;
// Columns per panel of the blocked elimination, and per cache chunk of a
// trailing row.
constexpr std::size_t kPanel = 32;
constexpr std::size_t kColumnChunk = 512;

namespace stdx = std::experimental;
// Doubles per register tile.
constexpr std::size_t kTile = 8;
using Tile = stdx::fixed_size_simd<double, kTile>;

#if defined(__GNUC__) && defined(__x86_64__)
// 512- and 256-bit vectors for the panel kernels chosen by a check of the
// processor.
#define VENLORA_WIDE_TILES 1
typedef double Wide8 __attribute__((vector_size(64)));
typedef double Wide4 __attribute__((vector_size(32)));
#endif

// Row k minus f times the pivot row over columns [from, to); false on
// overflow. x - x is NaN exactly when x is not finite, so the check is one
// running sum of those differences.
bool eliminate_row(std::vector<double>& row, const std::vector<double>& pivot, std::size_t from, std::size_t to,
                   double f) {
  const std::size_t n = to;
  double* r = row.data();
  const double* p = pivot.data();
  const Tile factor(f);
  Tile probe(0.0);
  std::size_t l = from;
  for (; l + kTile <= n; l += kTile) {
    const Tile v = Tile(r + l, stdx::element_aligned) - Tile(p + l, stdx::element_aligned) * factor;
    v.copy_to(r + l, stdx::element_aligned);
    probe = probe + (v - v);
  }
  double tail = 0.0;
  for (; l < n; ++l) {
    const double v = r[l] - p[l] * f;
    r[l] = v;
    tail = tail + (v - v);
  }
  return !std::isnan(stdx::reduce(probe) + tail);
}

// |p| plus the magnitudes of the products subtracted from row `best`'s entry
// of column j to form it (multipliers left of the diagonal, the pivot rows'
// entries above it). Rounding errs by a few ulps of this bound, and it scales
// with the rows and columns, whatever their units.
double cancellation_bound(const std::vector<std::vector<double>>& a, std::size_t best, std::size_t j, double p) {
  double bound = std::fabs(p);
  const std::vector<double>& row = a[best];
  for (std::size_t m = 0; m < j; ++m) bound += std::fabs(row[m]) * std::fabs(a[m][j]);
  return bound;
}

}  // namespace

std::optional<LuFactorization> lu_factorize(std::vector<std::vector<double>> a) {
  const std::size_t n = a.size();
  if (n == 0) return std::nullopt;
  std::vector<double> scale(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].size() != n) return std::nullopt;
    for (double v : a[i]) {
      if (!std::isfinite(v)) return std::nullopt;
      if (std::fabs(v) > scale[i]) scale[i] = std::fabs(v);
    }
    if (scale[i] == 0.0) return std::nullopt;
  }
  std::vector<std::uint64_t> perm(n);
  for (std::size_t i = 0; i < n; ++i) perm[i] = i;

  // Blocked by panels of columns: the panel is eliminated column by column
  // (pivots need its columns up to date), then the rows right of it, then
  // the trailing rows, whose updates are the cache-heavy part. Every entry
  // still receives the updates of columns 0, 1, ... in order, so the
  // factors are those of the plain column-by-column elimination.
  for (std::size_t j0 = 0; j0 < n; j0 += kPanel) {
    const std::size_t j1 = std::min(n, j0 + kPanel);
    for (std::size_t j = j0; j < j1; ++j) {
      std::size_t best = j;
      double best_ratio = std::fabs(a[j][j]) / scale[j];
      for (std::size_t k = j + 1; k < n; ++k) {
        const double ratio = std::fabs(a[k][j]) / scale[k];
        // Ties (and anything not strictly smaller) go to the later row.
        if (!(std::strong_order(best_ratio, ratio) == std::strong_ordering::greater)) {
          best = k;
          best_ratio = ratio;
        }
      }
      const double p = a[best][j];
      if (!std::isfinite(p)) return std::nullopt;
      // A row's largest entry may be the unit-free 1 of a drift border while
      // its semivariances are tiny: a pivot small against its row is refused
      // only when it is small against what was subtracted to form it too.
      if (std::fabs(p) <= std::max(scale[best], kSmallestPivotScale) * kPivotTolerance &&
          std::fabs(p) <= std::max(cancellation_bound(a, best, j, p), kSmallestPivotScale) * kPivotTolerance)
        return std::nullopt;
      if (best != j) {
        std::swap(a[j], a[best]);
        std::swap(perm[j], perm[best]);
        std::swap(scale[j], scale[best]);
      }
      const std::vector<double>& pivot_row = a[j];
      const double pivot = pivot_row[j];
      std::atomic<bool> ok{true};
      auto update = [&](std::size_t k) {
        const double f = a[k][j] / pivot;
        if (!std::isfinite(f)) {
          ok.store(false, std::memory_order_relaxed);
          return;
        }
        a[k][j] = f;
        if (!eliminate_row(a[k], pivot_row, j + 1, j1, f)) ok.store(false, std::memory_order_relaxed);
      };
      if ((n - j) * (j1 - j) >= kParallelEntries)
        parallel::parallel_for(j + 1, n, update, 64);
      else
        for (std::size_t k = j + 1; k < n; ++k) update(k);
      if (!ok.load()) return std::nullopt;
    }
    if (j1 == n) break;
    // The panel's own rows right of it, in row order: each uses the rows above.
    for (std::size_t r = j0 + 1; r < j1; ++r)
      for (std::size_t j = j0; j < r; ++j)
        if (!eliminate_row(a[r], a[j], j1, n, a[r][j])) return std::nullopt;
    std::atomic<bool> ok{true};
    auto trailing = [&](std::size_t k) {
      for (std::size_t c0 = j1; c0 < n; c0 += kColumnChunk) {
        const std::size_t c1 = std::min(n, c0 + kColumnChunk);
        for (std::size_t j = j0; j < j1; ++j)
          if (!eliminate_row(a[k], a[j], c0, c1, a[k][j])) ok.store(false, std::memory_order_relaxed);
      }
    };
    if ((n - j1) * (n - j1) >= kParallelEntries)
      parallel::parallel_for(j1, n, trailing, 4);
    else
      for (std::size_t k = j1; k < n; ++k) trailing(k);
    if (!ok.load()) return std::nullopt;
  }
  return LuFactorization{std::move(a), std::move(perm)};
}

std::optional<std::vector<double>> lu_solve(const LuFactorization& lu, std::span<const double> rhs) {
  const std::size_t n = lu.size();
  if (rhs.size() != n) return std::nullopt;
  for (double v : rhs)
    if (!std::isfinite(v)) return std::nullopt;
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = rhs[lu.permutation[i]];
  for (std::size_t i = 1; i < n; ++i) {
    const double* row = lu.rows[i].data();
    double acc = y[i];
    for (std::size_t j = 0; j < i; ++j) acc -= row[j] * y[j];
    y[i] = acc;
  }
  for (std::size_t i = n; i-- > 0;) {
    const double* row = lu.rows[i].data();
    double acc = y[i];
    for (std::size_t j = i + 1; j < n; ++j) acc -= row[j] * y[j];
    y[i] = acc / row[i];
  }
  for (double v : y)
    if (!std::isfinite(v)) return std::nullopt;
  return y;
}

namespace {

// acc[b] -= row[j] * y[j][b] for j in [lo, hi), j ascending, for the eight
// sides of one tile held in registers; `stride` is the panel width. Sides
// are independent, so vector lanes do exactly the scalar operations.
inline void subtract_tile(const double* row, const double* y, std::size_t stride, std::size_t lo, std::size_t hi,
                          double* acc) {
  Tile a(acc, stdx::element_aligned);
  const double* yj = y + lo * stride;
  for (std::size_t j = lo; j < hi; ++j, yj += stride) a = a - Tile(row[j]) * Tile(yj, stdx::element_aligned);
  a.copy_to(acc, stdx::element_aligned);
}

// The same for two rows at once: each tile of sides loaded serves both.
inline void subtract_tile_pair(const double* row0, const double* row1, const double* y, std::size_t stride,
                               std::size_t lo, std::size_t hi, double* acc0, double* acc1) {
  Tile a0(acc0, stdx::element_aligned), a1(acc1, stdx::element_aligned);
  const double* yj = y + lo * stride;
  for (std::size_t j = lo; j < hi; ++j, yj += stride) {
    const Tile v(yj, stdx::element_aligned);
    a0 = a0 - Tile(row0[j]) * v;
    a1 = a1 - Tile(row1[j]) * v;
  }
  a0.copy_to(acc0, stdx::element_aligned);
  a1.copy_to(acc1, stdx::element_aligned);
}

// The tile kernels for one instruction set, over `kSides` sides at a time.
// The wider ones do the same IEEE multiplications and subtractions per side
// in the same order (nothing is fused), so every instruction set gives the
// same bits; they keep more sides in registers at once because each side's
// running value is a chain of dependent subtractions.
struct BaselineTiles {
  static constexpr std::size_t kSides = kTile;
  static void tile(const double* row, const double* y, std::size_t stride, std::size_t lo, std::size_t hi,
                   double* acc) {
    subtract_tile(row, y, stride, lo, hi, acc);
  }
  static void tile_pair(const double* row0, const double* row1, const double* y, std::size_t stride, std::size_t lo,
                        std::size_t hi, double* acc0, double* acc1) {
    subtract_tile_pair(row0, row1, y, stride, lo, hi, acc0, acc1);
  }
};

#if VENLORA_WIDE_TILES

// Four vectors of type V per row, each named, so that all of them stay in
// registers.
#define VENLORA_TILE_KERNELS(NAME, TARGET, V, LANES)                                                               \
  struct NAME {                                                                                                 \
    static constexpr std::size_t kSides = 4 * (LANES);                                                          \
    __attribute__((target(TARGET))) static V load(const double* p) {                                            \
      V v;                                                                                                      \
      __builtin_memcpy(&v, p, sizeof v);                                                                        \
      return v;                                                                                                 \
    }                                                                                                           \
    __attribute__((target(TARGET))) static void store(double* p, V v) { __builtin_memcpy(p, &v, sizeof v); }     \
    __attribute__((target(TARGET))) static void tile(const double* row, const double* y, std::size_t stride,     \
                                                     std::size_t lo, std::size_t hi, double* acc) {             \
      V a = load(acc), b = load(acc + (LANES)), c = load(acc + 2 * (LANES)), d = load(acc + 3 * (LANES));        \
      const double* yj = y + lo * stride;                                                                       \
      for (std::size_t j = lo; j < hi; ++j, yj += stride) {                                                     \
        const double r = row[j];                                                                                \
        a = a - r * load(yj);                                                                                   \
        b = b - r * load(yj + (LANES));                                                                         \
        c = c - r * load(yj + 2 * (LANES));                                                                     \
        d = d - r * load(yj + 3 * (LANES));                                                                     \
      }                                                                                                         \
      store(acc, a);                                                                                            \
      store(acc + (LANES), b);                                                                                  \
      store(acc + 2 * (LANES), c);                                                                              \
      store(acc + 3 * (LANES), d);                                                                              \
    }                                                                                                           \
    __attribute__((target(TARGET))) static void tile_pair(const double* row0, const double* row1,               \
                                                          const double* y, std::size_t stride, std::size_t lo,  \
                                                          std::size_t hi, double* acc0, double* acc1) {         \
      V a0 = load(acc0), b0 = load(acc0 + (LANES)), c0 = load(acc0 + 2 * (LANES)), d0 = load(acc0 + 3 * (LANES)); \
      V a1 = load(acc1), b1 = load(acc1 + (LANES)), c1 = load(acc1 + 2 * (LANES)), d1 = load(acc1 + 3 * (LANES)); \
      const double* yj = y + lo * stride;                                                                       \
      for (std::size_t j = lo; j < hi; ++j, yj += stride) {                                                     \
        const double r0 = row0[j], r1 = row1[j];                                                                \
        const V va = load(yj), vb = load(yj + (LANES)), vc = load(yj + 2 * (LANES)), vd = load(yj + 3 * (LANES)); \
        a0 = a0 - r0 * va;                                                                                      \
        b0 = b0 - r0 * vb;                                                                                      \
        c0 = c0 - r0 * vc;                                                                                      \
        d0 = d0 - r0 * vd;                                                                                      \
        a1 = a1 - r1 * va;                                                                                      \
        b1 = b1 - r1 * vb;                                                                                      \
        c1 = c1 - r1 * vc;                                                                                      \
        d1 = d1 - r1 * vd;                                                                                      \
      }                                                                                                         \
      store(acc0, a0);                                                                                          \
      store(acc0 + (LANES), b0);                                                                                \
      store(acc0 + 2 * (LANES), c0);                                                                            \
      store(acc0 + 3 * (LANES), d0);                                                                            \
      store(acc1, a1);                                                                                          \
      store(acc1 + (LANES), b1);                                                                                \
      store(acc1 + 2 * (LANES), c1);                                                                            \
      store(acc1 + 3 * (LANES), d1);                                                                            \
    }                                                                                                           \
  };

VENLORA_TILE_KERNELS(Avx512Pairs, "avx512f", Wide8, 8)
VENLORA_TILE_KERNELS(Avx2Tiles, "avx2", Wide4, 4)
#undef VENLORA_TILE_KERNELS

// With 32 vector registers, four rows at a time: each load of sides serves
// four rows, which halves the traffic from the second-level cache.
struct Avx512Tiles : Avx512Pairs {
  static constexpr bool kQuads = true;
  __attribute__((target("avx512f"))) static void tile_quad(const double* const* rows, const double* y,
                                                           std::size_t stride, std::size_t lo, std::size_t hi,
                                                           double* const* acc) {
    Wide8 a[4][4];
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) a[r][k] = load(acc[r] + 8 * k);
    const double* r0 = rows[0];
    const double* r1 = rows[1];
    const double* r2 = rows[2];
    const double* r3 = rows[3];
    const double* yj = y + lo * stride;
    for (std::size_t j = lo; j < hi; ++j, yj += stride) {
      const Wide8 v0 = load(yj), v1 = load(yj + 8), v2 = load(yj + 16), v3 = load(yj + 24);
      const double f0 = r0[j], f1 = r1[j], f2 = r2[j], f3 = r3[j];
      a[0][0] = a[0][0] - f0 * v0;
      a[0][1] = a[0][1] - f0 * v1;
      a[0][2] = a[0][2] - f0 * v2;
      a[0][3] = a[0][3] - f0 * v3;
      a[1][0] = a[1][0] - f1 * v0;
      a[1][1] = a[1][1] - f1 * v1;
      a[1][2] = a[1][2] - f1 * v2;
      a[1][3] = a[1][3] - f1 * v3;
      a[2][0] = a[2][0] - f2 * v0;
      a[2][1] = a[2][1] - f2 * v1;
      a[2][2] = a[2][2] - f2 * v2;
      a[2][3] = a[2][3] - f2 * v3;
      a[3][0] = a[3][0] - f3 * v0;
      a[3][1] = a[3][1] - f3 * v1;
      a[3][2] = a[3][2] - f3 * v2;
      a[3][3] = a[3][3] - f3 * v3;
    }
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) store(acc[r] + 8 * k, a[r][k]);
  }
};
#endif

template <class Tiles>
concept HasQuads = requires { Tiles::kQuads; };

// acc rows [i0, i1) minus their factor rows times y over columns [j0, j1),
// four or two rows at a time.
template <class Tiles>
void subtract_block(const LuFactorization& lu, double* y, std::size_t width, std::size_t i0, std::size_t i1,
                    std::size_t j0, std::size_t j1) {
  std::size_t i = i0;
  if constexpr (HasQuads<Tiles>) {
    for (; i + 3 < i1; i += 4)
      for (std::size_t t = 0; t < width; t += Tiles::kSides) {
        const double* rows[4] = {lu.rows[i].data(), lu.rows[i + 1].data(), lu.rows[i + 2].data(),
                                 lu.rows[i + 3].data()};
        double* acc[4] = {y + i * width + t, y + (i + 1) * width + t, y + (i + 2) * width + t,
                          y + (i + 3) * width + t};
        Tiles::tile_quad(rows, y + t, width, j0, j1, acc);
      }
  }
  for (; i + 1 < i1; i += 2)
    for (std::size_t t = 0; t < width; t += Tiles::kSides)
      Tiles::tile_pair(lu.rows[i].data(), lu.rows[i + 1].data(), y + t, width, j0, j1, y + i * width + t,
                       y + (i + 1) * width + t);
  for (; i < i1; ++i)
    for (std::size_t t = 0; t < width; t += Tiles::kSides)
      Tiles::tile(lu.rows[i].data(), y + t, width, j0, j1, y + i * width + t);
}

// Rows and columns of the factor per cache block of the panel solves.
constexpr std::size_t kRowBlock = 64;
constexpr std::size_t kColumnBlock = 256;

// A panel of `width` sides (a multiple of the tile), blocked so that a block
// of the factor is used for every side of the panel and a block of the
// sides for every row of the block. Forward substitution keeps the order of
// lu_solve (j ascending); back substitution takes the columns right of the
// row block first, then those inside it, each ascending.
template <class Tiles>
void solve_tiled_with(const LuFactorization& lu, double* y, std::size_t width) {
  const std::size_t n = lu.size();
  for (std::size_t i0 = 0; i0 < n; i0 += kRowBlock) {
    const std::size_t i1 = std::min(n, i0 + kRowBlock);
    for (std::size_t j0 = 0; j0 < i0; j0 += kColumnBlock)
      subtract_block<Tiles>(lu, y, width, i0, i1, j0, std::min(i0, j0 + kColumnBlock));
    for (std::size_t i = i0 + 1; i < i1; ++i)
      for (std::size_t t = 0; t < width; t += Tiles::kSides)
        Tiles::tile(lu.rows[i].data(), y + t, width, i0, i, y + i * width + t);
  }
  const std::size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  for (std::size_t block = blocks; block-- > 0;) {
    const std::size_t i0 = block * kRowBlock;
    const std::size_t i1 = std::min(n, i0 + kRowBlock);
    for (std::size_t j0 = i1; j0 < n; j0 += kColumnBlock)
      subtract_block<Tiles>(lu, y, width, i0, i1, j0, std::min(n, j0 + kColumnBlock));
    for (std::size_t i = i1; i-- > i0;) {
      const double* row = lu.rows[i].data();
      for (std::size_t t = 0; t < width; t += Tiles::kSides) {
        double* acc = y + i * width + t;
        Tiles::tile(row, y + t, width, i + 1, i1, acc);
        for (std::size_t b = 0; b < Tiles::kSides; ++b) acc[b] = acc[b] / row[i];
      }
    }
  }
}

// The widest tiles that the processor runs, the choice allows and the width fits.
void solve_tiled(const LuFactorization& lu, double* y, std::size_t width, SolveKernels kernels) {
#if VENLORA_WIDE_TILES
  static const int supported = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
  const int allowed = kernels == SolveKernels::Baseline ? 0 : kernels == SolveKernels::Avx2 ? 1 : 2;
  const int level = std::min(supported, allowed);
  if (level == 2 && width % Avx512Tiles::kSides == 0) return solve_tiled_with<Avx512Tiles>(lu, y, width);
  if (level >= 1 && width % Avx2Tiles::kSides == 0) return solve_tiled_with<Avx2Tiles>(lu, y, width);
#else
  (void)kernels;
#endif
  solve_tiled_with<BaselineTiles>(lu, y, width);
}

#undef VENLORA_WIDE_TILES

void solve_any(const LuFactorization& lu, double* y, std::size_t w) {
  const std::size_t n = lu.size();
  for (std::size_t i = 1; i < n; ++i) {
    const double* row = lu.rows[i].data();
    for (std::size_t b = 0; b < w; ++b) {
      double acc = y[i * w + b];
      for (std::size_t j = 0; j < i; ++j) acc -= row[j] * y[j * w + b];
      y[i * w + b] = acc;
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    const double* row = lu.rows[i].data();
    for (std::size_t b = 0; b < w; ++b) {
      double acc = y[i * w + b];
      for (std::size_t j = i + 1; j < n; ++j) acc -= row[j] * y[j * w + b];
      y[i * w + b] = acc / row[i];
    }
  }
}

}  // namespace

void lu_solve_interleaved(const LuFactorization& lu, std::span<double> values, std::size_t width,
                          SolveKernels kernels) {
  const std::size_t n = lu.size();
  if (width == 0 || n == 0) return;
  std::vector<double> y(n * width);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t b = 0; b < width; ++b) y[i * width + b] = values[lu.permutation[i] * width + b];
  if (width % kTile == 0)
    solve_tiled(lu, y.data(), width, kernels);
  else
    solve_any(lu, y.data(), width);
  std::copy(y.begin(), y.end(), values.begin());
}

}  // namespace venlora::geostats::kriging
