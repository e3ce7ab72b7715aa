/*
 * Scores candidates, turns the scores into choice probabilities per decision and writes the result
 * as a JSON report. One pass over the groups builds adjusted utilities, 32-bit logits and row
 * offsets; a single softmax call then covers all decisions, and a second pass over the same groups
 * builds the rows. Both passes must walk groups and members in the same order, since positions
 * alone tie a candidate to its utility and probability. The RecordTraits specializations give the
 * JSON names and order of the report's members.
 */
#include "neural/deep/decisions/choice_set.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <tuple>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/backend.hpp"
#include "support/json/record.hpp"
#include "support/number_text.hpp"

namespace venlora::neural::deep {

namespace {

// 2^10: logits up to this size keep their differences to 2^-13 in 32 bits.
constexpr double kLogitLevel = 1024.0;

// A candidate's row; a decision's counterfactual best is its best
// candidate's row without the nest's probability.
struct ChoiceSetPrediction {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double utility = 0.0;
  double choice_probability = 0.0;
  // Empty when the candidate has no string nest_id.
  std::optional<double> nested_probability;
};

struct CounterfactualBest {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double utility = 0.0;
  double choice_probability = 0.0;
};

struct ChoiceSetTransformerReport {
  std::vector<ChoiceSetPrediction> predictions;
  std::vector<CounterfactualBest> counterfactual_best;
  std::map<std::string, double> calibration;
  std::map<std::string, double> benchmark;
  std::map<std::string, std::string> metadata;
};

}  // namespace

}  // namespace venlora::neural::deep

namespace venlora::json {

namespace {

// The members both rows write first, in this order.
template <class C>
constexpr auto candidate_row_fields() {
  // Taking the row type as a parameter lets both rows share these names while each keeps member
  // pointers of its own type.
  return std::tuple{required("decision_id", &C::decision_id), required("candidate_id", &C::candidate_id),
                    required("candidate_value", &C::candidate_value), required("utility", &C::utility),
                    required("choice_probability", &C::choice_probability)};
}

}  // namespace

template <>
struct RecordTraits<neural::deep::ChoiceSetPrediction> {
  using C = neural::deep::ChoiceSetPrediction;
  static constexpr std::string_view name = "ChoiceSetPrediction";
  static constexpr auto fields = std::tuple_cat(candidate_row_fields<C>(),
                                                std::tuple{optional("nested_probability", &C::nested_probability)});
};

template <>
struct RecordTraits<neural::deep::CounterfactualBest> {
  using C = neural::deep::CounterfactualBest;
  static constexpr std::string_view name = "CounterfactualBest";
  static constexpr auto fields = candidate_row_fields<C>();
};

template <>
struct RecordTraits<neural::deep::ChoiceSetTransformerReport> {
  using C = neural::deep::ChoiceSetTransformerReport;
  static constexpr std::string_view name = "ChoiceSetTransformerReport";
  static constexpr auto fields =
      std::tuple{required("predictions", &C::predictions), required("counterfactual_best", &C::counterfactual_best),
                 required("calibration", &C::calibration), required("benchmark", &C::benchmark),
                 required("metadata", &C::metadata)};
};

}  // namespace venlora::json

namespace venlora::neural::deep {

namespace {

// The numbers of an array member; empty when absent.
NeuralResult<std::vector<double>> finite_number_list(const json::Value& c, std::string_view key) {
  // An absent member and an empty array both give an empty list, so either adds nothing to the
  // utility; a member of another type is an error.
  std::vector<double> out;
  const json::Value* v = c.find(key);
  if (v == nullptr) return out;
  if (!v->is_array()) return neural_error(std::string(key) + " must be an array");
  out.reserve(v->size());
  for (const json::Value& e : v->as_array()) {
    if (!e.is_number() || !std::isfinite(e.number_as_f64()))
      return neural_error(std::string(key) + " must contain finite numbers");
    out.push_back(e.number_as_f64());
  }
  return out;
}

// The weight falls off with position, as weight / (i + 1). Values 2 and 4 with weight 0.07 give 2
// * 0.07 + 4 * 0.035 = 0.28, so reordering a feature array changes the utility.
NeuralResult<double> feature_term(const json::Value& c, std::string_view key, double weight) {
  auto values = VL_TRY(finite_number_list(c, key));
  double sum = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) sum += values[i] * (weight / static_cast<double>(i + 1));
  return sum;
}

// Only a JSON true counts; a number or string under "chosen" is passed over. If several members
// are marked, the first is the observed choice and the others count as not chosen.
std::optional<std::size_t> first_chosen_index(const std::vector<const json::Value*>& group) {
  for (std::size_t i = 0; i < group.size(); ++i) {
    const json::Value* v = group[i]->find("chosen");
    if (v != nullptr && v->is_bool() && v->as_bool()) return i;
  }
  return std::nullopt;
}

// A nest's largest reported utility and its sum of exp(utility - largest).
struct NestSum {
  double largest = 0.0;
  double sum = 0.0;
};

// The pointer leads into the candidate itself, so nest names can be used as map keys without a
// copy. Null means the candidate belongs to no nest.
const std::string* nest_of(const json::Value& c) {
  const json::Value* v = c.find("nest_id");
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

// Starts from the first number among expected_utility, utility and score, adds response
// probability times value, then the three feature terms and the monotone term. With
// expected_utility 1, probability 0.5, value 10, no features and "increasing", the result is 1 + 5
// + 0.5 = 6.5. Missing numbers count as 0, but a malformed feature array or an unknown monotone
// mode fails.
NeuralResult<double> candidate_utility(const json::Value& c, std::optional<std::string_view> monotone) {
  const double v = candidate_number(c, "candidate_value").value_or(0.0);
  double base = 0.0;
  if (auto a = candidate_number(c, "expected_utility")) base = *a;
  else if (auto b = candidate_number(c, "utility")) base = *b;
  else base = candidate_number(c, "score").value_or(0.0);
  const double p = candidate_number(c, "response_probability").value_or(0.0);
  const double u = base + p * v;
  const double candidate_term = VL_TRY(feature_term(c, "candidate_features", 0.07));
  const double context_term = VL_TRY(feature_term(c, "context_features", 0.03));
  const double embedding_term = VL_TRY(feature_term(c, "entity_or_pair_embeddings", 0.02));
  double m = 0.0;
  if (monotone) {
    if (*monotone == "increasing") m = 0.05 * v;
    else if (*monotone == "decreasing") m = -0.05 * v;
    else return neural_error("unsupported monotone mode " + std::string(*monotone));
  }
  // The brackets fix the order of the additions; regrouping them can change the last bits of the
  // result.
  return (((u + candidate_term) + context_term) + embedding_term) + m;
}

// Sums, over the bins, the gap between mean probability and mean outcome, weighted by the bin's
// share of pairs. Probabilities 0.1 and 0.9 with outcomes 0 and 1 fall in separate bins with a gap
// of 0.1 each, giving 0.1 * 0.5 + 0.1 * 0.5 = 0.1. Outcomes must be at least as long as
// probabilities.
double expected_calibration_error(const std::vector<double>& probabilities, const std::vector<double>& outcomes) {
  constexpr std::size_t kBins = 5;
  std::array<double, kBins> p_sum{}, o_sum{};
  std::array<std::size_t, kBins> count{};
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const double p = probabilities[i];
    // Each bin includes its lower edge, so 0.2 goes to bin 1, and the last bin takes 1.0 as well.
    const std::size_t bin = p < 0.2 ? 0 : p < 0.4 ? 1 : p < 0.6 ? 2 : p < 0.8 ? 3 : 4;
    p_sum[bin] += p;
    o_sum[bin] += outcomes[i];
    ++count[bin];
  }
  const auto total = static_cast<double>(probabilities.size());
  double ece = 0.0;
  for (std::size_t b = 0; b < kBins; ++b) {
    // Skipping empty bins avoids 0 / 0; with no pairs at all every bin is skipped and the result
    // is 0.
    if (count[b] == 0) continue;
    const auto n = static_cast<double>(count[b]);
    ece += std::abs(p_sum[b] / n - o_sum[b] / n) * (n / total);
  }
  return ece;
}

NeuralResult<std::string> build_choice_set_transformer_report(const Candidates& candidates, double temperature,
                                                              std::optional<std::string_view> monotone,
                                                              std::optional<std::string_view> backend) {
  if (candidates.empty()) return neural_error("choice-set candidates cannot be empty");
  if (!std::isfinite(temperature) || !(temperature > 0.0)) return neural_error("temperature must be finite and positive");
  // Every candidate checked in input order, then grouped (which then cannot fail).
  for (const json::Value& c : candidates) {
    // The values are dropped here; the checks matter because the row-building pass dereferences
    // candidate_id and candidate_value without testing them again.
    VL_TRY(candidate_text_field(c, "decision_id"));
    VL_TRY(candidate_text_field(c, "candidate_id"));
    const json::Value* value = c.find("candidate_value");
    if (value == nullptr || !value->is_number()) return neural_error("candidate_value is required");
  }
  const auto groups = VL_TRY(group_candidates_by_decision(candidates));
  // The last offset equals the number of candidates, so this bound keeps the casts to 32 bits
  // below from wrapping.
  if (candidates.size() > std::numeric_limits<std::uint32_t>::max())
    return neural_error("choice-set candidates exceed the softmax's row offsets");
  const auto selection = VL_TRY(
      from_accelerator(accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::CsrRowSoftmax)));

  // Adjusted utilities in group order, and the softmax's rows.
  std::vector<double> adjusted;
  adjusted.reserve(candidates.size());
  std::vector<float> logits;
  logits.reserve(candidates.size());
  // Decision g owns the logits from offsets[g] up to but not including offsets[g + 1]. Groups of 2
  // and 3 candidates give 0, 2, 5.
  std::vector<std::uint32_t> offsets{0};
  offsets.reserve(groups.size() + 1);
  std::vector<double> raw;
  for (const auto& [decision, members] : groups) {
    raw.clear();
    double sum = 0.0;
    for (const json::Value* c : members) {
      raw.push_back(VL_TRY(candidate_utility(*c, monotone)));
      sum += raw.back();
    }
    // A group is created together with its first member, so the divisor is at least 1.
    const double mean = sum / static_cast<double>(members.size());
    double top = -std::numeric_limits<double>::infinity(), widest = 0.0;
    for (double u : raw) {
      // Spreads utilities away from the decision's mean: 1 and 3 have mean 2 and become 0.85 and
      // 3.15. This value, before the temperature, is what the report shows as the utility.
      const double a = (u - mean) * 0.15 + u;
      adjusted.push_back(a);
      top = std::max(top, u);
      widest = std::max(widest, std::fabs(a / temperature));
    }
    // Logits far from zero keep in 32 bits only steps of their own size:
    // there the decision's largest utility comes off in double first, which
    // the softmax takes off anyway. The adjusted utility u + 0.15 (u - mean)
    // is then formed on the differences, as the level itself would round
    // them away; elsewhere the logits round as they are.
    for (double u : raw) {
      // The test is per decision, not per candidate, because a softmax ignores a shift only if all
      // logits of the row share it. At temperature 1, utilities 5000 and 5001 give logits of about
      // -1.15 and 0, the same difference as between their adjusted utilities.
      if (widest > kLogitLevel) {
        const double d = u - top;
        logits.push_back(static_cast<float>((d * 0.15 + d) / temperature));
      } else {
        logits.push_back(static_cast<float>(((u - mean) * 0.15 + u) / temperature));
      }
    }
    offsets.push_back(static_cast<std::uint32_t>(logits.size()));
  }
  const auto probabilities = VL_TRY(from_accelerator(accelerator::run_csr_row_softmax(selection, offsets, logits)));

  ChoiceSetTransformerReport report;
  report.predictions.reserve(candidates.size());
  report.counterfactual_best.reserve(groups.size());
  std::vector<double> pair_p, pair_o;
  double choice_loss = 0.0;
  double independent_loss = 0.0;
  // Index of the current decision's first candidate in adjusted and probabilities, and of its
  // first row in the predictions.
  std::size_t at = 0;
  std::map<std::string_view, NestSum> nests;
  for (const auto& [decision, members] : groups) {
    const std::size_t n = members.size();
    const auto chosen = first_chosen_index(members);
    if (chosen) {
      // The floor keeps a probability that rounded to 0 from giving an infinite loss; one decision
      // can add at most about 27.6.
      choice_loss += -std::log(std::max(static_cast<double>(probabilities[at + *chosen]), 1e-12));
      // The uniform choice costs ln n, so a decision with a single candidate adds nothing to this
      // loss.
      independent_loss += -std::log(1.0 / static_cast<double>(n));
    }
    // Each nest's softmax of the reported utilities over its members in
    // group order, shifted by the nest's largest so that no exp overflows.
    nests.clear();
    // The largest value of each nest must be final before any exp is summed, hence two loops.
    // These use the adjusted utilities directly, so the temperature has no effect on the nested
    // probability.
    for (std::size_t i = 0; i < n; ++i)
      if (const std::string* nest = nest_of(*members[i])) {
        auto [it, added] = nests.try_emplace(*nest, NestSum{adjusted[at + i], 0.0});
        if (!added) it->second.largest = std::max(it->second.largest, adjusted[at + i]);
      }
    for (std::size_t i = 0; i < n; ++i)
      if (const std::string* nest = nest_of(*members[i])) {
        NestSum& sum = nests.find(*nest)->second;
        sum.sum += std::exp(adjusted[at + i] - sum.largest);
      }
    std::size_t best = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const json::Value& c = *members[i];
      const double a = adjusted[at + i];
      const double p = static_cast<double>(probabilities[at + i]);
      std::optional<double> nested;
      if (const std::string* nest = nest_of(c)) {
        const NestSum& sum = nests.find(*nest)->second;
        // With finite utilities the nest's largest member contributes exp(0) = 1, so the divisor
        // is at least 1. A nest of one gets probability 1, and two equal members get 0.5 each.
        nested = std::exp(a - sum.largest) / sum.sum;
      }
      const std::string& id = c.find("candidate_id")->as_string();
      if (i > 0) {
        const double b = adjusted[at + best];
        // Compares the double utilities rather than the 32-bit probabilities, which can be equal
        // where the utilities differ. Equal utilities go to the smaller candidate_id, and equal
        // ids keep the earlier member.
        if (a > b || (a == b && id < members[best]->find("candidate_id")->as_string())) best = i;
      }
      // Decisions without an observed choice give no pairs, so they appear in the rows but do not
      // affect calibration.
      if (chosen) {
        pair_p.push_back(p);
        pair_o.push_back(i == *chosen ? 1.0 : 0.0);
      }
      report.predictions.push_back(
          {std::string(decision), id, c.find("candidate_value")->number_as_f64(), a, p, nested});
    }
    // The rows were written in group order from `at` on.
    const ChoiceSetPrediction& w = report.predictions[at + best];
    report.counterfactual_best.push_back({w.decision_id, w.candidate_id, w.candidate_value, w.utility,
                                          w.choice_probability});
    // Moves on only after the best row has been copied, as that lookup still needs this decision's
    // start.
    at += n;
  }
  // Without any observed choice the calibration map stays empty, which also avoids dividing by
  // zero.
  if (!pair_p.empty()) {
    double brier = 0.0;
    for (std::size_t i = 0; i < pair_p.size(); ++i) brier += (pair_p[i] - pair_o[i]) * (pair_p[i] - pair_o[i]);
    report.calibration["brier"] = brier / static_cast<double>(pair_p.size());
    report.calibration["ece"] = expected_calibration_error(pair_p, pair_o);
  }
  // Zero when no decision has an observed choice or when those that do have just one candidate;
  // the benchmark then stays empty. For one decision of two candidates with the chosen one at 0.8,
  // the losses are about 0.223 and 0.693, an improvement of 0.470.
  if (independent_loss > 0.0) {
    report.benchmark["choice_set_log_loss"] = choice_loss;
    report.benchmark["independent_response_log_loss"] = independent_loss;
    report.benchmark["log_loss_improvement"] = independent_loss - choice_loss;
  }
  report.metadata = {{"architecture", "choice_set_utility_softmax"},
                     {"backend_requested", selection.requested},
                     {"backend_selected", selection.selected},
                     {"candidate_candidate_attention", "false"},
                     {"counterfactual_scorer", "CounterfactualCandidateScorer"},
                     {"model_class", "ChoiceSetTransformer"},
                     {"nested_head", "NestedChoiceHead"},
                     {"temperature", text::plain_decimal(temperature)},
                     {"utility_head", "UtilityNet"}};
  return json::to_json(report);
}

}  // namespace venlora::neural::deep
