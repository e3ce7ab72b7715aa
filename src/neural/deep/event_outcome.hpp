#pragma once
// The event outcome model: a tanh network whose output is the log-odds of
// an event for a row of features, trained on labels in [0, 1], with a
// temperature-scaled calibrated probability beside the plain one.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/records.hpp"
#include "neural/deep/tanh_network.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// The backend is resolved before any input is looked at.
NeuralResult<DeepEventArtifact> fit_event_outcome_model(const FeatureRows& rows, std::span<const double> labels,
                                                        std::optional<std::string_view> backend);
// An artifact whose widths disagree, and rows of another width than its
// feature means, are refused (widths.hpp).
NeuralResult<std::vector<DeepEventPrediction>> predict_event_outcome(const DeepEventArtifact& artifact,
                                                                     const FeatureRows& rows);

// The same, written as compact JSON text; a fit holding a non-finite number
// is refused instead of written.
NeuralResult<std::string> fit_event_outcome_json(const FeatureRows& rows, std::span<const double> labels,
                                                 std::optional<std::string_view> backend);
NeuralResult<std::string> predict_event_outcome_json(const DeepEventArtifact& artifact, const FeatureRows& rows);

}  // namespace venlora::neural::deep
