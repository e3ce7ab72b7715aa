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

NeuralStatus check_finite_artifact(const DeepEventArtifact& a);
NeuralStatus check_finite_artifact(const DeepResponseArtifact& a);
NeuralStatus check_finite_artifact(const DeepServiceResidualArtifact& a);

}  // namespace venlora::neural::deep
