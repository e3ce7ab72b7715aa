#pragma once
// The choice-set report: a utility per candidate, a temperature softmax over
// each decision's candidates, a probability within the candidate's nest, the
// best candidate of each decision and, where the observed choice is given,
// calibration and the log-loss gain over a uniform choice.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/decisions/candidates.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// The raw utility of one candidate (no mean adjustment).
NeuralResult<double> candidate_utility(const json::Value& candidate, std::optional<std::string_view> monotone);
// Five bins of the probability, weighted by their share of the pairs.
double expected_calibration_error(const std::vector<double>& probabilities, const std::vector<double>& outcomes);

NeuralResult<std::string> build_choice_set_transformer_report(const Candidates& candidates, double temperature,
                                                              std::optional<std::string_view> monotone,
                                                              std::optional<std::string_view> backend);

}  // namespace venlora::neural::deep
