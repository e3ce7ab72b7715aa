/*
 * Turns a series identifier into the values the lane forecaster works with, using pure functions
 * that share no state. parse_lane_id is the base: the fallback keys and the borrowed biases both
 * depend on how it splits the text. Hashes and embeddings are computed from text and a start value
 * alone, so the same input gives the same columns at fit and at forecast. Changing a separator, a
 * key prefix or the arithmetic changes which lanes are grouped or what their columns hold.
 */
#include "neural/forecasting/neural_panel/lanes/lane_rules.hpp"

#include <cmath>

#include "support/fnv1a.hpp"

namespace venlora::neural::panel {

std::optional<std::pair<std::string_view, std::string_view>> parse_lane_id(std::string_view id) {
  // A colon wins even when an arrow stands before it: "a->b:c" splits into "a->b" and "c", and
  // "x:y:z" into "x" and "y:z".
  if (auto colon = id.find(':'); colon != std::string_view::npos)
    return std::pair{id.substr(0, colon), id.substr(colon + 1)};
  if (auto arrow = id.find("->"); arrow != std::string_view::npos)
    return std::pair{id.substr(0, arrow), id.substr(arrow + 2)};
  return std::nullopt;
}

std::vector<std::string> lane_fallback_keys(std::string_view id) {
  std::vector<std::string> keys;
  if (auto parts = parse_lane_id(id)) {
    const std::string o(parts->first), d(parts->second);
    keys.reserve(6);
    // The key is rebuilt with a colon, so "A:B" and "A->B" share one pair group.
    keys.push_back("pair:" + o + ":" + d);
    keys.push_back("origin_parent:" + o);
    keys.push_back("destination_parent:" + d);
    keys.push_back("origin:" + o);
    keys.push_back("destination:" + d);
  }
  keys.emplace_back("global");
  return keys;
}

std::vector<std::string> generated_lane_feature_names(std::uint64_t dim) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(3 * dim + kDirectionalKeys.size()));
  for (std::uint64_t j = 0; j < dim; ++j) {
    const std::string n = std::to_string(j);
    names.push_back("lane_origin_embedding_" + n);
    names.push_back("lane_destination_embedding_" + n);
    names.push_back("lane_embedding_" + n);
  }
  for (auto key : kDirectionalKeys) names.push_back("lane_graph_" + std::string(key));
  return names;
}

double lane_feature_hash(std::string_view text) {
  return static_cast<double>(fnv1a_64(text, kLaneHashStart) % 10000) / 10000.0;
}

std::vector<double> lane_embedding_vector(std::string_view key, std::uint64_t start, std::uint64_t length) {
  // The multiply comes before the XOR here, with the 32-bit prime on a
  // 64-bit state: not the FNV-1a run of the hash above.
  std::uint64_t h = start;
  // The cast to unsigned char keeps bytes above 127 from being sign-extended, which would depend
  // on the platform's char type.
  for (const char c : key) h = (h * 16777619ULL) ^ static_cast<unsigned char>(c);
  const double d = static_cast<double>(h) + 1.0;
  std::vector<double> out(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = (std::sin((static_cast<double>(i + 1) * d) * 0.037) * 0.01) * 100.0;
  return out;
}

std::map<std::string, double> lane_directional_features(std::string_view origin, std::string_view destination,
                                                        double lane_mean) {
  const double o = lane_feature_hash(origin);
  const double d = lane_feature_hash(destination);
  return {{"origin_hash", o}, {"destination_hash", d}, {"direction_hash_delta", o - d},
          {"observed_lane_mean", lane_mean}};
}

// A mean residual of 2 with local_l2 of 1 gives 2 / 2 * 0.05 = 0.05.
double lane_bias(double mean_residual, double local_l2) { return (mean_residual / (local_l2 + 1.0)) * 0.05; }

double lane_bias_for(const std::map<std::string, double>& biases, const std::string& id) {
  if (auto it = biases.find(id); it != biases.end()) return it->second;
  if (auto parts = parse_lane_id(id)) {
    double sum = -0.0;
    std::size_t count = 0;
    // Both loops feed one sum and one count, so every match weighs the same. For A:B with biases
    // A:C 0.2, A:D 0.4 and E:B 0.9 the result is 1.5 / 3 = 0.5, not the mean of two group means.
    for (const auto& [key, bias] : biases)
      if (auto other = parse_lane_id(key); other && other->first == parts->first) sum += bias, ++count;
    for (const auto& [key, bias] : biases)
      if (auto other = parse_lane_id(key); other && other->second == parts->second) sum += bias, ++count;
    if (count > 0) return sum / static_cast<double>(count);
  }
  if (biases.empty()) return 0.0;
  double sum = -0.0;
  for (const auto& [key, bias] : biases) sum += bias;
  return sum / static_cast<double>(biases.size());
}

}  // namespace venlora::neural::panel
