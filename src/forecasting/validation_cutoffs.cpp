/*
 * Picks the time indices at which a forecast candidate's history is cut for validation. The
 * profile name sets how many origins are tried, and a cutoff is kept only where enough training
 * timestamps lie before it. The plan also carries the inputs it was built from.
 */
#include "forecasting/validation_cutoffs.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <string_view>

namespace venlora::forecasting {

namespace {
// Origins per validation profile; an absent profile counts as a competition one.
constexpr std::uint64_t kDefaultOrigins = 3;
constexpr std::uint64_t kOtherProfileOrigins = 2;
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 3> kProfileOrigins = {{
    {"rank_portfolio", 3},
    {"classical_competition", 3},
    {"classical_competition_full", 3},
}};
constexpr std::uint64_t kMinTrainingTimestamps = 14;

// An absent profile gets three origins, while a name outside the table gets two.
std::uint64_t origin_count(const std::optional<std::string>& profile) {
  if (!profile) return kDefaultOrigins;
  for (const auto& [name, origins] : kProfileOrigins)
    if (name == *profile) return origins;
  return kOtherProfileOrigins;
}
}  // namespace

CoreResult<CandidateValidationPlan> candidate_validation_cutoff_indices(std::uint64_t timestamp_count,
                                                                        std::uint64_t horizon,
                                                                        std::optional<std::string> validation_profile) {
  if (horizon == 0) return invalid_input("candidate validation horizon must be positive");
  CandidateValidationPlan plan;
  const std::uint64_t c = origin_count(validation_profile);
  // timestamp_count > horizon + 2, written so that no sum can overflow.
  if (timestamp_count > 2 && timestamp_count - 2 > horizon) {
    const std::uint64_t floor = std::max(kMinTrainingTimestamps, horizon);
    // Counting e down makes the cutoffs ascend. With 30 timestamps, horizon 7 and three origins
    // the cutoffs would be 9, 16 and 23; the floor is 14, so 16 and 23 remain.
    for (std::uint64_t e = c; e >= 1; --e) {
      if (horizon > timestamp_count / e) continue;  // e × horizon > timestamp_count, without overflow
      const std::uint64_t back = e * horizon;
      const std::uint64_t g = timestamp_count - back;
      if (g >= floor) plan.cutoff_indices.push_back(g);
    }
  }
  plan.validation_profile = std::move(validation_profile);
  plan.horizon = horizon;
  plan.timestamp_count = timestamp_count;
  return plan;
}

}  // namespace venlora::forecasting
