#pragma once
// The regressor's ensemble as the per-node array document that external exact
// tree explainers take: pre-order numbers, key-sorted members.
#include "core/booster/fit.hpp"
#include "core/error.hpp"
#include "support/json/value.hpp"

namespace venlora::core {

CoreResult<json::Value> tree_shap_ensemble(const Model& model);

}  // namespace venlora::core
