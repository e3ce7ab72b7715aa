#pragma once
// Pairwise logistic ranking: every mis-orderable pair of a group weighs alike.
#include <array>
#include <string_view>

#include "core/objectives/ranking.hpp"

namespace venlora::core {

struct PairwiseLogitObjective : PairRankingTerms<false> {
  static constexpr std::string_view kName = "pairwise_logit";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"pairwise"}};
  // The name the model files record.
  static constexpr std::string_view kJsonTag = "PairwiseLogit";
};

}  // namespace venlora::core
