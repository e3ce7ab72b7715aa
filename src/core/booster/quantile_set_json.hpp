#pragma once
// The JSON form of the quantile regressor set: `quantiles`, `models` and
// `backend` (left out when absent), compact text in and out.
#include <string>
#include <string_view>

#include "core/booster/quantile_set.hpp"
#include "core/error.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::QuantileRegressorSet> : DeclaredCodec<core::QuantileRegressorSet> {};
extern template struct DeclaredCodec<core::QuantileRegressorSet>;

}  // namespace venlora::json

namespace venlora::core {

// Refuses a set whose text would not read back: a non-finite level or model number.
CoreResult<void> check_quantile_set_writable(const QuantileRegressorSet& set);
std::string write_quantile_regressor_set(const QuantileRegressorSet& set);
json::JsonResult<QuantileRegressorSet> read_quantile_regressor_set(std::string_view text);

}  // namespace venlora::core
