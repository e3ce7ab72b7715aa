#pragma once
// The response curve model: a linear term in a candidate value (a price, an
// offer level), whose slope may be forced up or down, plus a tanh network of
// the row's features alone. "binary" responses are modelled as a logit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/records.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// Row checks shared by fit and prediction; only a fit needs responses.
NeuralStatus validate_response_rows(const std::vector<DeepResponseRow>& rows, bool fitting);

NeuralResult<DeepResponseArtifact> fit_response_curve_model(const std::vector<DeepResponseRow>& rows,
                                                            std::string_view response_type,
                                                            std::optional<std::string_view> monotone,
                                                            std::optional<std::string_view> backend);
// An artifact whose widths disagree, and rows of another width than its
// feature means, are refused (widths.hpp).
NeuralResult<std::vector<DeepResponsePrediction>> predict_response_curve(const DeepResponseArtifact& artifact,
                                                                         const std::vector<DeepResponseRow>& rows);

NeuralResult<std::string> fit_response_curve_json(const std::vector<DeepResponseRow>& rows,
                                                  std::string_view response_type,
                                                  std::optional<std::string_view> monotone,
                                                  std::optional<std::string_view> backend);
NeuralResult<std::string> predict_response_curve_json(const DeepResponseArtifact& artifact,
                                                      const std::vector<DeepResponseRow>& rows);

}  // namespace venlora::neural::deep
