/*
 * Maps a quantile regressor set to JSON text and back through one declared field list, which
 * serves both directions. Before writing, the caller runs check_quantile_set_writable, since
 * write_quantile_regressor_set does not call it.
 */
#include "core/booster/quantile_set_json.hpp"

#include <cmath>

#include <fmt/format.h>

#include "accelerator/routing/backend_json.hpp"
#include "core/booster/model_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<core::QuantileRegressorSet> {
  using S = core::QuantileRegressorSet;
  static constexpr std::string_view name = "QuantileRegressorSet";
  static constexpr auto fields = std::tuple{required("quantiles", &S::quantiles), required("models", &S::models),
                                            defaulted_omitted("backend", &S::backend)};
};

// The header declares this instantiation extern, so the definition has to be here, after the
// RecordTraits specialisation it depends on.
template struct DeclaredCodec<core::QuantileRegressorSet>;

}  // namespace venlora::json

namespace venlora::core {

CoreResult<void> check_quantile_set_writable(const QuantileRegressorSet& set) {
  // JSON has no number for NaN or infinity, so the index of the first such level goes into the
  // message.
  for (std::size_t i = 0; i < set.quantiles.size(); ++i)
    if (!std::isfinite(set.quantiles[i]))
      return invalid_input(fmt::format("quantile set holds a non-finite `quantiles` value at {}, which cannot be saved", i));
  // The set object and its models array enclose every model.
  for (std::size_t i = 0; i < set.models.size(); ++i) {
    auto status = check_model_writable(set.models[i], 2);
    if (!status)
      return invalid_input(
          fmt::format("model {} of `models`: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  return {};
}

std::string write_quantile_regressor_set(const QuantileRegressorSet& set) { return json::to_json(set); }

json::JsonResult<QuantileRegressorSet> read_quantile_regressor_set(std::string_view text) {
  return json::parse_json_text<QuantileRegressorSet>(text);
}

}  // namespace venlora::core
