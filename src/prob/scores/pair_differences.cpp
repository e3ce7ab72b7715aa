#include "prob/scores/pair_differences.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "accelerator/routing/workload.hpp"
#include "prob/scores/checks.hpp"

namespace venlora::prob {

ProbResult<PairPath> choose_pair_path(const std::optional<std::string>& backend, std::uint64_t workload) {
  std::string_view name = backend ? std::string_view(*backend) : std::string_view("cpu");
  auto selection = VL_TRY(from_accelerator(
      accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::Affine)));
  auto decision = accelerator::WorkloadDecision::make(selection, accelerator::AcceleratorOperation::Affine, workload,
                                                      kAcceleratedMinimum);
  PairPath path;
  path.accelerated = decision.executed != "cpu";
  path.selection = std::move(selection);
  return path;
}

ProbResult<std::vector<double>> accelerated_pair_differences(const accelerator::BackendSelection& selection,
                                                             std::vector<std::vector<double>> pairs) {
  // The kernel narrows both members before it subtracts, so a level they
  // share would leave too few bits for their difference: one level for every
  // value comes off in double, which the difference does not need back.
  using accelerator::NarrowedUse;
  std::vector<double> values;
  values.reserve(2 * pairs.size());
  for (const auto& pair : pairs) values.insert(values.end(), pair.begin(), pair.end());
  const double level = accelerator::narrowing_level(values, NarrowedUse::difference);
  // Pairs at levels of their own (the rows of a panel, each series about its
  // own level) keep a level the common one misses. A pair's own spread is
  // half its difference, which a near tie makes as small as it likes, so
  // each pair's level is judged against the pairs' median half difference,
  // the size the scores sum.
  std::vector<double> half(pairs.size()), own(pairs.size(), 0.0);
  double widest = 0.0;
  for (std::size_t r = 0; r < pairs.size(); ++r) {
    values[2 * r] -= level;
    values[2 * r + 1] -= level;
    half[r] = std::fabs(values[2 * r] - values[2 * r + 1]) / 2.0;
    widest = std::max(widest, half[r]);
  }
  if (!half.empty()) {
    const auto middle = half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2);
    std::nth_element(half.begin(), middle, half.end());
    const double spread = *middle > 0.0 ? *middle : widest;
    for (std::size_t r = 0; r < pairs.size(); ++r) {
      const double centre = values[2 * r] / 2.0 + values[2 * r + 1] / 2.0;
      if (spread > 0.0 && std::isfinite(spread) && std::fabs(centre) > kOwnLevelCostBound * spread) own[r] = centre;
    }
  }
  // What the levels leave of a pair goes scaled by a power of two of its
  // own where single precision would round it to infinity or to zero; each
  // difference scales back exactly, so pairs of any sizes side by side keep
  // theirs.
  std::vector<int> exponents(pairs.size(), 0);
  for (std::size_t r = 0; r < pairs.size(); ++r)
    exponents[r] = accelerator::narrowing_exponent(
        std::max(std::fabs(values[2 * r] - own[r]), std::fabs(values[2 * r + 1] - own[r])), NarrowedUse::difference);
  const bool leveled = std::ranges::any_of(own, [](double l) { return l != 0.0; });
  const bool scaled = std::ranges::any_of(exponents, [](int e) { return e != 0; });
  if (level != 0.0 || leveled || scaled)
    for (std::size_t r = 0; r < pairs.size(); ++r)
      for (double& v : pairs[r]) v = std::ldexp(v - level - own[r], -exponents[r]);
  std::vector<double> intercepts(pairs.size(), 0.0);
  static constexpr double kMeans[2] = {0.0, 0.0};
  static constexpr double kWeights[2] = {1.0, -1.0};
  auto differences =
      VL_TRY(from_accelerator(accelerator::run_affine_scores(selection, pairs, kMeans, kWeights, intercepts)));
  if (scaled)
    for (std::size_t r = 0; r < differences.size(); ++r) differences[r] = std::ldexp(differences[r], exponents[r]);
  return differences;
}

std::uint64_t pair_workload(std::uint64_t pairs) { return saturating_mul(pairs, 2); }

}  // namespace venlora::prob
