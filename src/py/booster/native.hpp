/*
 * Defines the state behind the three boosted model classes, each pairing the settings as given
 * with an optional fitted model. The PyClass specialisations tie each native type to its table of
 * ids.
 */
#pragma once
// The boosted model classes: settings as the caller wrote them, and the fitted state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/booster/classifier.hpp"
#include "core/booster/fit.hpp"
#include "core/booster/ranker.hpp"
#include "core/tree/predict.hpp"
#include "py/booster/constructor_args.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

struct RegressorSettings {
  // register_common_setting_getters reaches this as settings.common, so a class that uses it must
  // keep both member names.
  CommonBoosterArgs common;
  std::string loss = "l2";
  double quantile_alpha = 0.5;
  double huber_delta = 1.0;
  double log_offset = 1.0;
};

struct NativeRegressor {
  RegressorSettings settings;
  // Empty means no model: the JSON getters then return nullopt, or [] for the training history.
  std::optional<core::Model> model;
  std::optional<core::FlatEnsemble> flat;
};

template <>
struct PyClass<NativeRegressor> : TableClass<ids::VenloraRegressor> {};

struct ClassifierSettingsArgs {
  CommonBoosterArgs common;
  std::string objective = "auto";
  std::uint64_t class_count = 2;
  std::vector<double> class_weights;
};

struct NativeClassifier {
  ClassifierSettingsArgs settings;
  std::optional<core::ClassifierModel> model;
};

template <>
struct PyClass<NativeClassifier> : TableClass<ids::VenloraClassifier> {};

struct RankerSettingsArgs {
  CommonBoosterArgs common;
  std::string objective = "lambdarank";
};

struct NativeRanker {
  RankerSettingsArgs settings;
  std::optional<core::RankerModel> model;
};

template <>
struct PyClass<NativeRanker> : TableClass<ids::VenloraRanker> {};

}  // namespace venlora::py
