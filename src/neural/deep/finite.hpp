#pragma once
// A fitted artifact is written only when every number in it is finite: the
// writer would put null in place of a non-finite one, and the artifact would
// then no longer read back. Responses, baselines and actual values have no
// range, so sums can overflow and training can diverge.
#include <span>
#include <string_view>
#include <vector>

#include "neural/deep/records.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

bool all_finite(std::span<const double> values);

// "fitted <member> is not finite" for the first member holding one.
NeuralStatus check_finite_member(std::string_view member, double value);
NeuralStatus check_finite_member(std::string_view member, std::span<const double> values);
NeuralStatus check_finite_member(std::string_view member, const Matrix64& values);
NeuralStatus check_finite_member(std::string_view member, const NumberMap& values);

// The networks predict in single precision: a fit whose stored weights,
// centred training rows or own scores do not hold there is refused at fit
// with the model's own text, since its prediction would be refused.
bool fits_single_precision(std::span<const double> values);
bool fits_single_precision(const Matrix64& values);

// The hidden layer of a tanh network artifact and its training rows centred on
// the stored feature means, as the network reads them.
template <class Artifact, class Row>
bool network_inputs_fit_single_precision(const Artifact& a, const std::vector<Row>& rows) {
  if (!fits_single_precision(a.hidden_weights) || !fits_single_precision(a.hidden_biases)) return false;
  std::vector<double> centred(a.feature_means.size());
  for (const Row& row : rows) {
    for (std::size_t j = 0; j < centred.size(); ++j) centred[j] = row.features[j] - a.feature_means[j];
    if (!fits_single_precision(centred)) return false;
  }
  return true;
}

NeuralStatus check_finite_artifact(const DeepEventArtifact& a);
NeuralStatus check_finite_artifact(const DeepResponseArtifact& a);
NeuralStatus check_finite_artifact(const DeepServiceResidualArtifact& a);

}  // namespace venlora::neural::deep
