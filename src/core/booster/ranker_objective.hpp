#pragma once
#include "core/objectives/lambdarank.hpp"
#include "core/objectives/objective_choice.hpp"
#include "core/objectives/pairwise_logit.hpp"

namespace venlora::core {

// The ranker's objectives; one more is its header and one entry here.
using RankerObjective = ObjectiveChoice<PairwiseLogitObjective, LambdaRankObjective>;

}  // namespace venlora::core
