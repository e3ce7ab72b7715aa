// One dense log-determinant of I - rho W for a k x k rook lattice (row-
// standardised), on the calling thread: the kernel behind every likelihood
// evaluation of the spatial regressions.
//   bench_spatial_econ_bench <side> <repeats> [rho]
// prints {"n": ..., "log_det": ..., "seconds": [...]}.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/estimation/likelihood.hpp"
#include "spatial_econ/operator/weights_ops.hpp"

using namespace venlora::spatial_econ;

int main(int argc, char** argv) {
  const std::uint64_t k = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 30;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const double rho = argc > 3 ? std::atof(argv[3]) : 0.5;
  std::vector<std::uint64_t> rows, cols;
  for (std::uint64_t i = 0; i < k; ++i)
    for (std::uint64_t j = 0; j < k; ++j) {
      const std::uint64_t a = i * k + j;
      if (i > 0) rows.push_back(a), cols.push_back(a - k);
      if (j > 0) rows.push_back(a), cols.push_back(a - 1);
      if (j + 1 < k) rows.push_back(a), cols.push_back(a + 1);
      if (i + 1 < k) rows.push_back(a), cols.push_back(a + k);
    }
  auto w = spatial_weights_from_triplets(k * k, k * k, rows, cols, std::vector<double>(rows.size(), 1.0), true);
  if (!w) return 1;
  std::string seconds;
  double value = 0.0;
  for (int r = 0; r < repeats; ++r) {
    auto a = spatial_operator_matrix(rho, *w);
    if (!a) return 1;
    const auto start = std::chrono::steady_clock::now();
    auto ld = log_abs_determinant(*a, false);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ld) return 1;
    value = *ld;
    seconds += (r ? "," : "") + std::to_string(s);
  }
  // One inverse, as the effects take it.
  auto a = spatial_operator_matrix(rho, *w);
  if (!a) return 1;
  const auto start = std::chrono::steady_clock::now();
  auto s = invert_dense_matrix(*a);
  const double inverse = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!s) return 1;
  std::printf("{\"n\": %llu, \"log_det\": %.17g, \"seconds\": [%s], \"inverse_seconds\": %f}\n",
              static_cast<unsigned long long>(k * k), value, seconds.c_str(), inverse);
  return 0;
}
