#pragma once
// The directional pair forecaster: the fit of the four architectures and the
// prediction from a stored artifact.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/directional_pair/records.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// Resolves the backend for the dense operation first, then fits the
// configured architecture.
NeuralResult<DeepDirectionalPairArtifact> fit_directional_pair_model(const DirectionalPairRows& rows,
                                                                     const DeepDirectionalPairConfig& config,
                                                                     std::optional<std::string_view> backend);

// One prediction per row. An artifact whose widths disagree (widths.hpp),
// and rows of another width than the fit's, are refused before anything is
// scored.
NeuralResult<std::vector<double>> predict_directional_pair_artifact(const DeepDirectionalPairArtifact& artifact,
                                                                    const DirectionalPairRows& rows);

// The default model fitted on the rows, then scored on them.
NeuralResult<std::vector<double>> fit_predict_directional_pairs(const DirectionalPairRows& rows);

// The fit's artifact as text, refused when a fitted number is not finite
// (it would be written as null and not read back).
NeuralResult<std::string> fit_directional_pair_json(const DirectionalPairRows& rows,
                                                    const DeepDirectionalPairConfig& config,
                                                    std::optional<std::string_view> backend);

}  // namespace venlora::neural::deep
