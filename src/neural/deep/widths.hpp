#pragma once
// The widths a prediction relies on. Every artifact a fit writes holds one
// feature mean, one feature weight and, in each hidden-weight row, one
// weight per feature, and one bias and output weight per hidden unit; an
// artifact read from text may hold anything, so it is checked before any
// row is scored, and every scored row must have the artifact's width.
#include <cstddef>

#include "neural/deep/records.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

NeuralStatus check_artifact_widths(const DeepEventArtifact& artifact);
NeuralStatus check_artifact_widths(const DeepResponseArtifact& artifact);
NeuralStatus check_artifact_widths(const DeepServiceResidualArtifact& artifact);

// "feature rows have <width> features, but the artifact expects <features>".
NeuralStatus check_row_width(std::size_t width, std::size_t features);

}  // namespace venlora::neural::deep
