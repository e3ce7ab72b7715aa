/*
 * Compares the lengths of an artifact's vectors and returns the first mismatch as an invalid
 * argument. The three artifact overloads pass their vectors to one shared check, which puts the
 * artifact's kind in front of the message; a separate check compares a scored row's width with the
 * expected one. Only lengths are looked at, so the values themselves, NaN included, pass through.
 */
#include "neural/deep/widths.hpp"

#include <span>
#include <string>
#include <string_view>

namespace venlora::neural::deep {

namespace {

// The members in declaration order, so the first reported is the first
// written.
NeuralStatus check_network_widths(std::string_view kind, std::span<const double> feature_means,
                                  std::span<const double> feature_weights, const Matrix64& hidden_weights,
                                  std::span<const double> hidden_biases, std::span<const double> output_weights) {
  auto refuse = [&](std::string_view what) {
    return neural_error(std::string(kind) + " artifact " + std::string(what));
  };
  const std::size_t features = feature_means.size();
  // The number of feature means is the reference for the per-feature widths: with 3 means, the
  // weights and each hidden row must hold 3 values.
  if (feature_weights.size() != features) return refuse("feature_weights must have one value per feature mean");
  for (const auto& row : hidden_weights)
    if (row.size() != features) return refuse("hidden_weights rows must have one weight per feature mean");
  // The number of hidden rows is the reference from here on. With no hidden rows the loop above
  // checks nothing, and both vectors below must then be empty.
  if (hidden_biases.size() != hidden_weights.size())
    return refuse("hidden_biases must have one value per hidden_weights row");
  if (output_weights.size() != hidden_weights.size())
    return refuse("output_weights must have one value per hidden_weights row");
  return {};
}

}  // namespace

NeuralStatus check_artifact_widths(const DeepEventArtifact& a) {
  return check_network_widths("event", a.feature_means, a.feature_weights, a.hidden_weights, a.hidden_biases,
                              a.output_weights);
}

NeuralStatus check_artifact_widths(const DeepResponseArtifact& a) {
  return check_network_widths("response", a.feature_means, a.feature_weights, a.hidden_weights, a.hidden_biases,
                              a.output_weights);
}

NeuralStatus check_artifact_widths(const DeepServiceResidualArtifact& a) {
  return check_network_widths("service residual", a.feature_means, a.feature_weights, a.hidden_weights,
                              a.hidden_biases, a.output_weights);
}

NeuralStatus check_row_width(std::size_t width, std::size_t features) {
  // Equality is required, so a wider row is refused as well as a narrower one.
  if (width == features) return {};
  return neural_error("feature rows have " + std::to_string(width) + " features, but the artifact expects " +
                      std::to_string(features));
}

}  // namespace venlora::neural::deep
