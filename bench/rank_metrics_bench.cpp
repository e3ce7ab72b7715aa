// The core side of the rank metrics: rank buckets of 1,000,000 values with
// many ties, and the rank portfolio summary of 100,000 assets in 5 buckets
// with its JSON text. Min and median of repeated runs, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/metrics/rank_buckets.hpp"
#include "core/metrics/rank_calibration.hpp"
#include "core/metrics/rank_portfolio.hpp"
#include "core/metrics/rank_portfolio_json.hpp"
#include "support/random.hpp"

namespace {

// Runs f repeats times on the steady clock, then sorts the times so that the smallest is at the
// front and the median at index size / 2. Nine runs give the true middle, ms[4]; sixty give
// ms[30], the upper of the two middle values. repeats has to be at least 1, since front() needs an
// element.
template <class F>
void timed(const char* label, int repeats, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s min %8.2f ms  median %8.2f ms\n", label, ms.front(), ms[ms.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace venlora;
  const bool summary_only = argc > 1 && std::string(argv[1]) == "summary";
  // One seeded generator feeds all the inputs in sequence. The values below are filled even in
  // summary mode, so the rows and labels get the same draws in both modes.
  SplitMix64 rng(7);
  std::vector<double> values(1'000'000);
  // 20,000 possible values from -10.0 to 9.999, so each occurs about 50 times.
  for (double& v : values) v = static_cast<double>(rng.next_u64() % 20000) * 0.001 - 10.0;
  if (!summary_only) timed("rank_buckets 1e6 values, B=5", 9, [&] { (void)core::metrics::rank_buckets(values, 5); });

  std::vector<core::metrics::RankAssetRow> rows(100'000);
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = {"asset_" + std::to_string(i), static_cast<double>(rng.next_u64() % 1000) * 1e-4 - 0.05,
               static_cast<double>(rng.next_u64() % 100000) * 1e-5};
  std::vector<std::uint64_t> a(rows.size()), p(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    a[i] = rng.next_u64() % 5;
    p[i] = rng.next_u64() % 5;
  }
  auto calibration = core::metrics::rank_probability_calibration(a, p, 5, rows.size()).value();
  timed("rank_portfolio_summary 1e5 assets", summary_only ? 60 : 9, [&] {
    (void)core::metrics::rank_portfolio_summary(rows, 5, calibration.probabilities, calibration.shrinkage);
  });
  // Built once outside the timer, so that the next line times the writing alone.
  auto fixed = core::metrics::rank_portfolio_summary(rows, 5, calibration.probabilities, calibration.shrinkage).value();
  std::size_t text_size = 0;
  timed("  its JSON text alone", 9, [&] { text_size = core::metrics::write_rank_portfolio_summary(fixed).size(); });
  std::printf("  (%zu bytes)\n", text_size);
  timed("  with its JSON text", 9, [&] {
    auto s = core::metrics::rank_portfolio_summary(rows, 5, calibration.probabilities, calibration.shrinkage).value();
    (void)core::metrics::write_rank_portfolio_summary(s);
  });
}
