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

// The directional pair and temporal entity artifacts, checked beside their
// scoring (directional_pair/predict.cpp, temporal_entity/predict.cpp).
struct DeepDirectionalPairArtifact;
struct DeepTemporalEntityArtifact;
// A network: tables of one embedding width, indices inside them, one pair
// bucket row per bucket and one feature mean per projection row; the effects
// model: one feature weight per feature mean; a kept day scale finite and
// positive.
NeuralStatus check_artifact_widths(const DeepDirectionalPairArtifact& artifact);
// The last window's rows, then every decoder step holding one row per entity
// of one weight per feature, one key row per query row, as long as it, and one
// value per entity in every last window row.
NeuralStatus check_artifact_widths(const DeepTemporalEntityArtifact& artifact);

// "feature rows have <width> features, but the artifact expects <features>".
NeuralStatus check_row_width(std::size_t width, std::size_t features);

}  // namespace venlora::neural::deep
