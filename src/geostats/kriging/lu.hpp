#pragma once
// Dense LU factorization with scaled partial pivoting for the kriging systems
// (symmetric but indefinite: semivariances bordered by drift columns).
// Factorized once, solved for many right-hand sides, also concurrently.
// Neither operation says why it failed; callers give their own message.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace venlora::geostats::kriging {

struct LuFactorization {
  // Unit lower multipliers left of the diagonal, the upper triangle on and right of it.
  std::vector<std::vector<double>> rows;
  // Factor row i came from input row permutation[i].
  std::vector<std::uint64_t> permutation;

  std::size_t size() const { return rows.size(); }
};

// None for an empty, ragged or non-finite matrix, a zero row, a pivot at or
// below both max(row scale, DBL_MIN) * 2^-45 and 2^-45 times |p| plus the
// products subtracted to form it (so a pivot small only by the units of its
// row and column is taken), or an overflow during elimination. Among pivot
// candidates of equal scaled ratio the last row wins.
std::optional<LuFactorization> lu_factorize(std::vector<std::vector<double>> rows);

// None for a right-hand side of the wrong length or with a non-finite entry,
// or a non-finite solution.
std::optional<std::vector<double>> lu_solve(const LuFactorization& lu, std::span<const double> rhs);

// `width` right-hand sides at once, interleaved: entry i of side b at
// values[i * width + b]; replaced by the solutions. Cache-blocked, so the
// back substitution sums in another order than lu_solve (the same to
// rounding); every side's result depends only on the factorization and that
// side, never on the width or the threads. Finiteness is the caller's to
// check, side by side.
// The vector width of the panel kernels: the widest the processor runs, or
// one named width (when the processor lacks it, the next narrower). Every
// choice gives the same bits.
enum class SolveKernels { Widest, Baseline, Avx2, Avx512 };
void lu_solve_interleaved(const LuFactorization& lu, std::span<double> values, std::size_t width,
                          SolveKernels kernels = SolveKernels::Widest);

}  // namespace venlora::geostats::kriging
