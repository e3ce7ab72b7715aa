#pragma once
// The service-time residual model: a baseline estimate corrected by a tanh
// network of the row's features, with a symmetric 80 % band whose spread is
// the training residuals' standard deviation.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/records.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// The 0.9 quantile of the standard normal distribution.
inline constexpr double kBandQuantile = 1.2815515655446004;

NeuralResult<DeepServiceResidualArtifact> fit_service_residual_model(const std::vector<DeepServiceResidualRow>& rows,
                                                                     std::optional<std::string_view> backend);
// An artifact whose widths disagree, and rows of another width than its
// feature means, are refused (widths.hpp).
NeuralResult<std::vector<DeepServiceResidualPrediction>> predict_service_residual(
    const DeepServiceResidualArtifact& artifact, const std::vector<DeepServiceResidualRow>& rows);

NeuralResult<std::string> fit_service_residual_json(const std::vector<DeepServiceResidualRow>& rows,
                                                    std::optional<std::string_view> backend);
NeuralResult<std::string> predict_service_residual_json(const DeepServiceResidualArtifact& artifact,
                                                        const std::vector<DeepServiceResidualRow>& rows);

}  // namespace venlora::neural::deep
