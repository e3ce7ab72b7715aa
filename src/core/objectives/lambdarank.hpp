#pragma once
// LambdaRank: pairs weighted by the change of NDCG a swap would cause.
#include <array>
#include <string_view>

#include "core/objectives/ranking.hpp"

namespace venlora::core {

struct LambdaRankObjective : PairRankingTerms<true> {
  static constexpr std::string_view kName = "lambdarank";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"lambda_rank"}};
  // The name the model files record.
  static constexpr std::string_view kJsonTag = "LambdaRank";
};

}  // namespace venlora::core
