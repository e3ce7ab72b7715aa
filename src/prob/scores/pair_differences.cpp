#include "prob/scores/pair_differences.hpp"

#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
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
  std::vector<double> values;
  values.reserve(2 * pairs.size());
  for (const auto& pair : pairs) values.insert(values.end(), pair.begin(), pair.end());
  const double level = accelerator::narrowing_level(values, accelerator::NarrowedUse::difference);
  if (level != 0.0)
    for (auto& pair : pairs)
      for (double& v : pair) v -= level;
  std::vector<double> intercepts(pairs.size(), 0.0);
  static constexpr double kMeans[2] = {0.0, 0.0};
  static constexpr double kWeights[2] = {1.0, -1.0};
  return from_accelerator(accelerator::run_affine_scores(selection, pairs, kMeans, kWeights, intercepts));
}

std::uint64_t pair_workload(std::uint64_t pairs) { return saturating_mul(pairs, 2); }

}  // namespace venlora::prob
