/*
 * Converts fitted regressor and classifier models, with their metadata, training history and
 * training configuration, to JSON and back, and checks them on either side of that trip. Each
 * record's key table fixes a numbering: records::read_body works with the key table and a bit mask
 * of required members, and a switch in the record's body function stores the member for each
 * index. For the regressor's records one template body serves both the streaming Reader and the
 * parsed Value, while the classifier's records are read from a Reader. The body functions preset
 * optional members before reading, so a reused output object keeps nothing from an earlier read.
 * Writers do not refuse bad floats and readers do not validate trees, so callers run the writable
 * checks before saving and the prediction checks after loading.
 */
#include "core/booster/model_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "accelerator/records.hpp"
#include "core/data/feature_schema_records.hpp"
#include "core/graph/records.hpp"
#include "core/tree/config_records.hpp"
#include "core/records_common.hpp"
#include "core/tree/records.hpp"

namespace venlora::core {

namespace {

using json::JsonStatus;
using json::Reader;
using json::Value;
using records::read_member;

// A key's position is also the case number in config_body and the bit number in kConfigRequired,
// so inserting a key in the middle means renumbering all of them. The mask comes to 0x1BFE: bits 1
// to 9, 11 and 12. That leaves backend (0), constant_lambda_l2 (10), fuzzy_kernel (13) and
// everything from loss (14) on optional, and config_body gives each of those a default.
constexpr std::array<std::string_view, 19> kConfigKeys = {
    "backend",           "n_estimators",     "learning_rate",         "max_depth",
    "min_samples_leaf",  "min_gain",         "splitters",             "leaf_predictor",
    "linear_leaf_features", "linear_lambda_l2", "constant_lambda_l2", "fuzzy",
    "fuzzy_bandwidth",   "fuzzy_kernel",     "loss",                  "monotonic_constraints",
    "interaction_constraints", "graph_split_regularization", "graph_leaf_smoothing"};
// n_estimators .. linear_lambda_l2, fuzzy, fuzzy_bandwidth.
constexpr std::uint32_t kConfigRequired = 0x3FEu | (1u << 11) | (1u << 12);

constexpr std::array<std::string_view, 11> kModelKeys = {
    "artifact_version", "metadata",         "init_prediction",      "learning_rate", "feature_count", "feature_schema",
    "target_name",      "training_config", "training_history", "prediction_transform", "trees"};
// Bits 0, 2, 3, 4 and 10, or 0x41D: artifact_version, init_prediction, learning_rate,
// feature_count and trees. The other members may be missing because model_body presets them.
constexpr std::uint32_t kModelRequired = 1u | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 10);

constexpr std::array<std::string_view, 3> kMetadataKeys = {"library_name", "library_version", "description"};
constexpr std::array<std::string_view, 3> kMetricKeys = {"iteration", "name", "value"};

// Indexed by the numeric value of ClassifierObjective when writing and cast back from the index
// when reading, so the order must match the enumerators.
constexpr std::array<std::string_view, 2> kClassifierObjectiveNames = {"BinaryLogLoss", "MulticlassLogLoss"};
// Positions 0 to 13 must stay identical to kConfigKeys, because kConfigRequired and
// shared_config_member serve both tables. From 14 on they differ: 14 is loss there and objective
// here, 17 is graph_split_regularization there and graph_leaf_smoothing here.
constexpr std::array<std::string_view, 18> kClassifierConfigKeys = {
    "backend",           "n_estimators",     "learning_rate",   "max_depth",    "min_samples_leaf",
    "min_gain",          "splitters",        "leaf_predictor",  "linear_leaf_features", "linear_lambda_l2",
    "constant_lambda_l2", "fuzzy",           "fuzzy_bandwidth", "fuzzy_kernel", "objective",
    "class_count",       "class_weights",    "graph_leaf_smoothing"};
// The shared required members, then objective and class_count.
constexpr std::uint32_t kClassifierConfigRequired = kConfigRequired | (1u << 14) | (1u << 15);
constexpr std::array<std::string_view, 11> kClassifierModelKeys = {
    "artifact_version", "metadata",     "objective",       "init_margins",     "learning_rate", "feature_count",
    "feature_schema",   "class_values", "training_config", "training_history", "trees"};
// Bits 0, 2, 3, 4, 5, 7 and 10: artifact_version, objective, init_margins, learning_rate,
// feature_count, class_values and trees. The optional ones are metadata (1), feature_schema (6),
// training_config (8) and training_history (9).
constexpr std::uint32_t kClassifierModelRequired =
    1u | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 10);

// Per-source readers of the nested records.
JsonStatus nested(Reader& r, std::optional<accelerator::BackendSelection>& o) {
  return accelerator::read_optional_backend_selection(r, o);
}
// The template bodies call nested(e, member) without knowing their source, and overload resolution
// picks the reader from the source type and the member type. A member type used in a template body
// therefore needs both a Reader and a Value overload.
JsonStatus nested(const Value& v, std::optional<accelerator::BackendSelection>& o) {
  return accelerator::read_optional_backend_selection_value(v, o);
}
JsonStatus nested(Reader& r, std::vector<SplitterKind>& o) {
  return records::read_list(r, o, [](Reader& e, SplitterKind& k) { return read_splitter_kind(e, k); });
}
JsonStatus nested(const Value& v, std::vector<SplitterKind>& o) {
  return records::read_list(v, o, [](const Value& e, SplitterKind& k) { return read_splitter_kind_value(e, k); });
}
JsonStatus nested(Reader& r, LeafPredictorKind& o) { return read_leaf_predictor_kind(r, o); }
JsonStatus nested(const Value& v, LeafPredictorKind& o) { return read_leaf_predictor_kind_value(v, o); }
JsonStatus nested(Reader& r, FuzzyKernel& o) { return read_fuzzy_kernel(r, o); }
JsonStatus nested(const Value& v, FuzzyKernel& o) { return read_fuzzy_kernel_value(v, o); }
JsonStatus nested(Reader& r, LossConfig& o) { return read_loss_config(r, o); }
JsonStatus nested(const Value& v, LossConfig& o) { return read_loss_config_value(v, o); }
JsonStatus nested(Reader& r, std::optional<GraphSplitRegularization>& o) {
  return read_optional_graph_split_regularization(r, o);
}
JsonStatus nested(const Value& v, std::optional<GraphSplitRegularization>& o) {
  return read_optional_graph_split_regularization_value(v, o);
}
JsonStatus nested(Reader& r, std::optional<GraphLeafSmoothing>& o) { return read_optional_graph_leaf_smoothing(r, o); }
JsonStatus nested(const Value& v, std::optional<GraphLeafSmoothing>& o) {
  return read_optional_graph_leaf_smoothing_value(v, o);
}
JsonStatus nested(Reader& r, PredictionTransform& o) { return read_prediction_transform(r, o); }
JsonStatus nested(const Value& v, PredictionTransform& o) { return read_prediction_transform_value(v, o); }
JsonStatus nested(Reader& r, std::vector<Tree>& o) { return read_trees(r, o); }
JsonStatus nested(const Value& v, std::vector<Tree>& o) { return read_trees_value(v, o); }
JsonStatus nested(Reader& r, std::vector<TrainingMetric>& o) {
  return records::read_list(r, o, [](Reader& e, TrainingMetric& m) { return read_training_metric(e, m); });
}
JsonStatus nested(const Value& v, std::vector<TrainingMetric>& o) {
  return records::read_list(v, o, [](const Value& e, TrainingMetric& m) { return read_training_metric_value(e, m); });
}

// This overload and the next exist for Reader alone, which is enough because the classifier's body
// functions take a Reader and are not templates.
JsonStatus nested(Reader& r, ClassifierObjective& o) { return read_classifier_objective(r, o); }
// The outer list holds boosting rounds and each inner list the trees of one round, mirroring the
// nested arrays that write_classifier_model emits.
JsonStatus nested(Reader& r, std::vector<std::vector<Tree>>& o) {
  return records::read_list(r, o, [](Reader& e, std::vector<Tree>& round) { return read_trees(e, round); });
}

// Null is none; anything else is read by `read`.
template <class T, class F>
JsonStatus optional_of(Reader& r, std::optional<T>& out, F&& read) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  // emplace makes the optional hold a default value before the read starts. If the read fails, out
  // is left engaged and perhaps half filled, so callers must go by the returned status and not by
  // whether out has a value.
  return read(r, out.emplace());
}
template <class T, class F>
JsonStatus optional_of(const Value& v, std::optional<T>& out, F&& read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  return read(v, out.emplace());
}

// Null (what a non-finite value is written as) reads back as NaN.
JsonStatus float_or_nan(Reader& r, double& out) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    // An infinity also comes back as NaN, since the null keeps neither its sign nor its kind.
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  return r.read_f64(out);
}
JsonStatus float_or_nan(const Value& v, double& out) {
  if (v.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  return records::value_f64(v, out);
}

// Members 1 to 13, common to the regressor's and the classifier's configurations.
template <class Src, class Settings>
JsonStatus shared_config_member(Src& e, std::size_t i, Settings& c) {
  // The case numbers are positions in kConfigKeys and kClassifierConfigKeys, which agree over this
  // range. Because default takes everything else as fuzzy_kernel, callers must handle index 0 and
  // the indices from 14 up themselves before falling through to here.
  switch (i) {
    case 1: return read_member(e, c.n_estimators);
    case 2: return read_member(e, c.learning_rate);
    case 3: return read_member(e, c.max_depth);
    case 4: return read_member(e, c.min_samples_leaf);
    case 5: return read_member(e, c.min_gain);
    case 6: return nested(e, c.splitters);
    case 7: return nested(e, c.leaf_predictor);
    case 8: return read_member(e, c.linear_leaf_features);
    case 9: return read_member(e, c.linear_lambda_l2);
    case 10: return read_member(e, c.constant_lambda_l2);
    case 11: return read_member(e, c.fuzzy);
    case 12: return read_member(e, c.fuzzy_bandwidth);
    default: return nested(e, c.fuzzy_kernel);
  }
}

// Writes the members the two configurations share, in key table order, into an object the caller
// has already opened and will close. The backend is passed separately because it sits beside the
// settings in the metadata record, not inside them. constant_lambda_l2 and fuzzy_kernel are
// written even at their defaults, although the reader would accept a record without them.
template <class Settings>
void write_shared_config(json::Writer& w, const std::optional<accelerator::BackendSelection>& backend, const Settings& c) {
  if (backend) {
    w.key("backend");
    accelerator::write_backend_selection(w, *backend);
  }
  w.field_u64("n_estimators", c.n_estimators);
  w.field_f64("learning_rate", c.learning_rate);
  w.field_u64("max_depth", c.max_depth);
  w.field_u64("min_samples_leaf", c.min_samples_leaf);
  w.field_f64("min_gain", c.min_gain);
  w.key("splitters");
  w.begin_array();
  for (const auto& s : c.splitters) write_splitter_kind(w, s);
  w.end_array();
  w.key("leaf_predictor");
  write_leaf_predictor_kind(w, c.leaf_predictor);
  w.key("linear_leaf_features");
  w.u64_array(c.linear_leaf_features);
  w.field_f64("linear_lambda_l2", c.linear_lambda_l2);
  w.field_f64("constant_lambda_l2", c.constant_lambda_l2);
  w.field_bool("fuzzy", c.fuzzy);
  w.field_f64("fuzzy_bandwidth", c.fuzzy_bandwidth);
  w.key("fuzzy_kernel");
  write_fuzzy_kernel(w, c.fuzzy_kernel);
}

// Presets the members a record may leave out, then lets read_body hand over each member by index.
// Required members need no preset, since their bits in the mask make a record without them fail.
JsonStatus classifier_config_body(Reader& src, ClassifierTrainingConfigMetadata& out) {
  ClassifierSettings& c = out.settings;
  out.backend.reset();
  c.constant_lambda_l2 = 0.0;
  c.fuzzy_kernel = FuzzyKernel::Linear;
  c.class_weights.clear();
  c.graph_leaf_smoothing.reset();
  return records::read_body(src, "struct ClassifierTrainingConfigMetadata", kClassifierConfigKeys,
                            kClassifierConfigRequired, [&](Reader& e, std::size_t i) -> JsonStatus {
                              switch (i) {
                                case 0: return nested(e, out.backend);
                                case 14: return nested(e, c.objective);
                                case 15: return read_member(e, c.class_count);
                                case 16: return read_member(e, c.class_weights);
                                case 17: return nested(e, c.graph_leaf_smoothing);
                                // Indices 1 to 13 land here; 0 and 14 to 17 are taken above, which
                                // keeps the fallback in shared_config_member from misreading them.
                                default: return shared_config_member(e, i, c);
                              }
                            });
}

// Follows the same preset-then-dispatch scheme as classifier_config_body. Metadata, schema and
// configuration are real optionals here, so an absent record stays distinct from one that is
// present but empty, unlike in model_body.
JsonStatus classifier_model_body(Reader& src, ClassifierModel& out) {
  out.metadata.reset();
  out.feature_schema.reset();
  out.training_config.reset();
  out.training_history.clear();
  return records::read_body(src, "struct ClassifierModel", kClassifierModelKeys, kClassifierModelRequired,
                            [&](Reader& e, std::size_t i) -> JsonStatus {
                              switch (i) {
                                case 0: return read_member(e, out.artifact_version);
                                case 1:
                                  return optional_of(e, out.metadata,
                                                     [](Reader& x, ModelMetadata& m) { return read_model_metadata(x, m); });
                                case 2: return nested(e, out.objective);
                                case 3: return read_member(e, out.init_margins);
                                case 4: return read_member(e, out.learning_rate);
                                case 5: return read_member(e, out.feature_count);
                                case 6:
                                  return optional_of(e, out.feature_schema,
                                                     [](Reader& x, FeatureSchema& f) { return read_feature_schema(x, f); });
                                case 7: return read_member(e, out.class_values);
                                case 8:
                                  return optional_of(e, out.training_config, [](Reader& x, ClassifierTrainingConfigMetadata& c) {
                                    return read_classifier_training_config(x, c);
                                  });
                                case 9: return nested(e, out.training_history);
                                // Index 10, the rounds of trees, is the one position left for
                                // default.
                                default: return nested(e, out.trees);
                              }
                            });
}

// Reads a regressor configuration from either source. The presets double as the meaning of an
// older or shorter record: with no loss member it is read as L2 loss, with no fuzzy_kernel as
// Linear, and with no constant_lambda_l2 as 0.0.
template <class Src>
JsonStatus config_body(Src& src, TrainingConfigMetadata& out) {
  BoosterConfig& c = out.config;
  out.backend.reset();
  c.constant_lambda_l2 = 0.0;
  c.fuzzy_kernel = FuzzyKernel::Linear;
  c.loss = LossConfig{L2Loss{}};
  c.monotonic_constraints.clear();
  c.interaction_constraints.clear();
  c.graph_split_regularization.reset();
  c.graph_leaf_smoothing.reset();
  return records::read_body(src, "struct TrainingConfigMetadata", kConfigKeys, kConfigRequired,
                            [&](auto& e, std::size_t i) -> JsonStatus {
                              switch (i) {
                                case 0: return nested(e, out.backend);
                                case 14: return nested(e, c.loss);
                                case 15: return read_member(e, c.monotonic_constraints);
                                case 16: return read_member(e, c.interaction_constraints);
                                case 17: return nested(e, c.graph_split_regularization);
                                case 18: return nested(e, c.graph_leaf_smoothing);
                                default: return shared_config_member(e, i, c);
                              }
                            });
}

// Mask 0x3 requires library_name and library_version. The description may be missing or null, and
// both leave it disengaged.
template <class Src>
JsonStatus metadata_body(Src& src, ModelMetadata& out) {
  out.description.reset();
  return records::read_body(src, "struct ModelMetadata", kMetadataKeys, 0x3u, [&](auto& e, std::size_t i) -> JsonStatus {
    switch (i) {
      case 0: return read_member(e, out.library_name);
      case 1: return read_member(e, out.library_version);
      default:
        return optional_of(e, out.description, [](auto& x, std::string& s) { return read_member(x, s); });
    }
  });
}

// Mask 0x7 makes all three members required, so nothing is preset. A value of null still counts as
// present and becomes NaN through float_or_nan.
template <class Src>
JsonStatus metric_body(Src& src, TrainingMetric& out) {
  return records::read_body(src, "struct TrainingMetric", kMetricKeys, 0x7u, [&](auto& e, std::size_t i) -> JsonStatus {
    switch (i) {
      case 0: return read_member(e, out.iteration);
      case 1: return read_member(e, out.name);
      default: return float_or_nan(e, out.value);
    }
  });
}

// These pairs give the public read functions one name per record for both sources, so that the
// generic lambdas in model_body can call them without knowing which source they were given.
JsonStatus metadata_of(Reader& r, ModelMetadata& m) { return read_model_metadata(r, m); }
JsonStatus metadata_of(const Value& v, ModelMetadata& m) { return read_model_metadata_value(v, m); }
JsonStatus schema_of(Reader& r, FeatureSchema& s) { return read_feature_schema(r, s); }
JsonStatus schema_of(const Value& v, FeatureSchema& s) { return read_feature_schema_value(v, s); }
JsonStatus config_of(Reader& r, TrainingConfigMetadata& c) { return read_training_config(r, c); }
JsonStatus config_of(const Value& v, TrainingConfigMetadata& c) { return read_training_config_value(v, c); }

// An optional member held in place: null or absent leaves the default value.
template <class Src, class T, class F>
JsonStatus in_place_optional(Src& src, T& out, F&& read) {
  // Reading into a local means that a failed read returns before out is touched, and a null
  // replaces out with a fresh default. The absent case does not pass through here; model_body
  // covers it by assigning defaults first.
  std::optional<T> o;
  VL_CHECK(optional_of(src, o, read));
  out = o ? std::move(*o) : T{};
  return {};
}

// Reads a regressor from either source. Metadata and schema are plain members of Model, not
// optionals, so absence is expressed by their empty default values, which write_model in turn
// leaves out.
template <class Src>
JsonStatus model_body(Src& src, Model& out) {
  out.metadata = ModelMetadata{};
  out.feature_schema = FeatureSchema{};
  out.target_name.reset();
  out.training_config.reset();
  out.training_history.clear();
  out.prediction_transform = PredictionTransform::Identity;
  return records::read_body(src, "struct Model", kModelKeys, kModelRequired, [&](auto& e, std::size_t i) -> JsonStatus {
    switch (i) {
      case 0: return read_member(e, out.artifact_version);
      case 1: return in_place_optional(e, out.metadata, [](auto& x, ModelMetadata& m) { return metadata_of(x, m); });
      case 2: return read_member(e, out.init_prediction);
      case 3: return read_member(e, out.learning_rate);
      case 4: return read_member(e, out.feature_count);
      case 5: return in_place_optional(e, out.feature_schema, [](auto& x, FeatureSchema& s) { return schema_of(x, s); });
      case 6: return optional_of(e, out.target_name, [](auto& x, std::string& s) { return read_member(x, s); });
      case 7:
        // This goes through config_of to the public configuration reader, so a configuration
        // nested in a model and one read alone follow the same rules.
        return optional_of(e, out.training_config, [](auto& x, TrainingConfigMetadata& c) { return config_of(x, c); });
      case 8: return nested(e, out.training_history);
      case 9: return nested(e, out.prediction_transform);
      default: return nested(e, out.trees);
    }
  });
}

// Decides whether write_model emits metadata. A description alone is enough to count as present,
// even with both names empty. Dropping the member loses nothing, since reading a model without it
// yields this same empty state.
bool metadata_absent(const ModelMetadata& m) {
  return m.library_name.empty() && m.library_version.empty() && !m.description;
}

// Runs a write callback against a Writer that appends to a local string, so each *_json function
// differs just in its callback and layout.
template <class F>
std::string written(F&& write, json::Layout layout) {
  std::string out;
  json::Writer w(out, layout);
  write(w);
  return out;
}

// The first non-finite float of a training configuration that would not read back.
std::optional<std::string> config_fault(const TrainingConfigMetadata& t) {
  // Checks run in a fixed order and stop at the first hit. With a NaN learning_rate and an
  // infinite min_gain, for example, the message names learning_rate alone.
  const BoosterConfig& c = t.config;
  auto bad = [](double v) { return !std::isfinite(v); };
  auto name = [](std::string_view member) {
    return fmt::format("training configuration holds a non-finite `{}`, which cannot be saved", member);
  };
  if (bad(c.learning_rate)) return name("learning_rate");
  if (bad(c.min_gain)) return name("min_gain");
  if (bad(c.linear_lambda_l2)) return name("linear_lambda_l2");
  if (bad(c.constant_lambda_l2)) return name("constant_lambda_l2");
  if (bad(c.fuzzy_bandwidth)) return name("fuzzy_bandwidth");
  for (const auto& s : c.splitters)
    if (const auto* p = std::get_if<PeriodicSplitter>(&s.value); p && bad(p->period)) return name("splitters");
  if (const auto* h = std::get_if<HuberLossConfig>(&c.loss.value); h && bad(h->delta)) return name("loss");
  if (const auto* l = std::get_if<LogL2LossConfig>(&c.loss.value); l && bad(l->offset)) return name("loss");
  if (const auto* q = std::get_if<QuantileLossConfig>(&c.loss.value); q && bad(q->alpha)) return name("loss");
  // One non-finite edge weight is enough to refuse the whole graph record. A graph with no weights
  // passes, since any_of over an empty range is false.
  auto graph_bad = [&](const CsrGraph& g) { return std::any_of(g.weights.begin(), g.weights.end(), bad); };
  if (const auto& g = c.graph_split_regularization; g && (bad(g->lambda) || graph_bad(g->graph)))
    return name("graph_split_regularization");
  if (const auto& g = c.graph_leaf_smoothing; g && (bad(g->lambda) || graph_bad(g->graph)))
    return name("graph_leaf_smoothing");
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- writing

void write_training_config(json::Writer& w, const TrainingConfigMetadata& t) {
  const BoosterConfig& c = t.config;
  w.begin_object();
  write_shared_config(w, t.backend, c);
  // The loss is written even when it is the L2 default that a reader would assume.
  w.key("loss");
  write_loss_config(w, c.loss);
  // An empty list and a missing member read back the same, because config_body clears the list
  // first, so leaving it out loses nothing.
  if (!c.monotonic_constraints.empty()) {
    w.key("monotonic_constraints");
    w.begin_array();
    // Each 8-bit constraint is widened and written as a number, so {1, 0, -1} becomes [1, 0, -1].
    for (std::int8_t m : c.monotonic_constraints) w.i64(m);
    w.end_array();
  }
  if (!c.interaction_constraints.empty()) {
    w.key("interaction_constraints");
    w.begin_array();
    for (const auto& group : c.interaction_constraints) w.u64_array(group);
    w.end_array();
  }
  if (c.graph_split_regularization) {
    w.key("graph_split_regularization");
    write_graph_split_regularization(w, *c.graph_split_regularization);
  }
  if (c.graph_leaf_smoothing) {
    w.key("graph_leaf_smoothing");
    write_graph_leaf_smoothing(w, *c.graph_leaf_smoothing);
  }
  w.end_object();
}

void write_model_metadata(json::Writer& w, const ModelMetadata& m) {
  w.begin_object();
  w.field_string("library_name", m.library_name);
  w.field_string("library_version", m.library_version);
  if (m.description) w.field_string("description", *m.description);
  w.end_object();
}

void write_training_metric(json::Writer& w, const TrainingMetric& m) {
  w.begin_object();
  w.field_u64("iteration", m.iteration);
  w.field_string("name", m.name);
  // The one float that may be non-finite in a saved model without making it unreadable: it turns
  // into null, and metric_body accepts that.
  w.field_f64("value", m.value);
  w.end_object();
}

void write_model(json::Writer& w, const Model& m) {
  w.begin_object();
  w.field_u64("artifact_version", m.artifact_version);
  // Skipping the member instead of writing an empty record keeps the output small, and model_body
  // restores the same default on reading.
  if (!metadata_absent(m.metadata)) {
    w.key("metadata");
    write_model_metadata(w, m.metadata);
  }
  w.field_f64("init_prediction", m.init_prediction);
  w.field_f64("learning_rate", m.learning_rate);
  w.field_u64("feature_count", m.feature_count);
  if (!m.feature_schema.empty()) {
    w.key("feature_schema");
    write_feature_schema(w, m.feature_schema);
  }
  // Unlike the other optional members this one is written as an explicit null. The reader treats
  // null and a missing member alike.
  if (m.target_name)
    w.field_string("target_name", *m.target_name);
  else
    w.field_null("target_name");
  if (m.training_config) {
    w.key("training_config");
    write_training_config(w, *m.training_config);
  }
  if (!m.training_history.empty()) {
    w.key("training_history");
    w.begin_array();
    for (const auto& metric : m.training_history) write_training_metric(w, metric);
    w.end_array();
  }
  // Written even for Identity, the value model_body assumes when the member is missing.
  w.key("prediction_transform");
  write_prediction_transform(w, m.prediction_transform);
  w.key("trees");
  w.begin_array();
  for (const auto& tree : m.trees) write_tree(w, tree);
  w.end_array();
  w.end_object();
}

std::string training_config_compact_json(const TrainingConfigMetadata& config) {
  return written([&](json::Writer& w) { write_training_config(w, config); }, json::Layout::compact);
}
std::string model_metadata_compact_json(const ModelMetadata& metadata) {
  return written([&](json::Writer& w) { write_model_metadata(w, metadata); }, json::Layout::compact);
}
std::string training_history_compact_json(std::span<const TrainingMetric> history) {
  return written(
      [&](json::Writer& w) {
        // The history has no record type of its own, so the array is opened and closed here around
        // the metric objects.
        w.begin_array();
        for (const auto& m : history) write_training_metric(w, m);
        w.end_array();
      },
      json::Layout::compact);
}
std::string model_compact_json(const Model& model) {
  return written([&](json::Writer& w) { write_model(w, model); }, json::Layout::compact);
}
std::string model_pretty_json(const Model& model) {
  return written([&](json::Writer& w) { write_model(w, model); }, json::Layout::pretty);
}

// ---------------------------------------------------------------- reading

JsonStatus read_training_config(Reader& r, TrainingConfigMetadata& out) { return config_body(r, out); }
JsonStatus read_model_metadata(Reader& r, ModelMetadata& out) { return metadata_body(r, out); }
JsonStatus read_training_metric(Reader& r, TrainingMetric& out) { return metric_body(r, out); }
JsonStatus read_model(Reader& r, Model& out) { return model_body(r, out); }

// The same bodies as on the Reader path, instantiated for a parsed Value, so key tables, required
// masks and defaults cannot drift apart between the two.
JsonStatus read_training_config_value(const Value& v, TrainingConfigMetadata& out) { return config_body(v, out); }
JsonStatus read_model_metadata_value(const Value& v, ModelMetadata& out) { return metadata_body(v, out); }
JsonStatus read_training_metric_value(const Value& v, TrainingMetric& out) { return metric_body(v, out); }
JsonStatus read_model_value(const Value& v, Model& out) { return model_body(v, out); }

// Parsing checks the shape of the record but does not call validate_model_for_prediction; a caller
// that means to predict with the result has to do that next.
json::JsonResult<Model> parse_model_text(std::string_view text) { return records::parse_text<Model>(text, read_model); }
json::JsonResult<Model> read_model_file(std::FILE* file) { return records::parse_file<Model>(file, read_model); }
json::JsonResult<TrainingConfigMetadata> parse_training_config_text(std::string_view text) {
  return records::parse_text<TrainingConfigMetadata>(text, read_training_config);
}

// ---------------------------------------------------------------- classifier

void write_classifier_objective(json::Writer& w, ClassifierObjective objective) {
  // The objective must be a declared enumerator within the table, as the index is not range
  // checked: value 0 writes BinaryLogLoss and 1 writes MulticlassLogLoss.
  w.string(kClassifierObjectiveNames[static_cast<std::size_t>(objective)]);
}

void write_classifier_training_config(json::Writer& w, const ClassifierTrainingConfigMetadata& t) {
  const ClassifierSettings& c = t.settings;
  w.begin_object();
  write_shared_config(w, t.backend, c);
  w.key("objective");
  write_classifier_objective(w, c.objective);
  w.field_u64("class_count", c.class_count);
  // An empty list is left out, and classifier_config_body clears the weights before reading, so it
  // comes back empty.
  if (!c.class_weights.empty()) {
    w.key("class_weights");
    w.f64_array(c.class_weights);
  }
  if (c.graph_leaf_smoothing) {
    w.key("graph_leaf_smoothing");
    write_graph_leaf_smoothing(w, *c.graph_leaf_smoothing);
  }
  w.end_object();
}

void write_classifier_model(json::Writer& w, const ClassifierModel& m) {
  w.begin_object();
  w.field_u64("artifact_version", m.artifact_version);
  // Presence alone decides here, so metadata with empty names is still written, whereas
  // write_model would drop it.
  if (m.metadata) {
    w.key("metadata");
    write_model_metadata(w, *m.metadata);
  }
  w.key("objective");
  write_classifier_objective(w, m.objective);
  w.key("init_margins");
  w.f64_array(m.init_margins);
  w.field_f64("learning_rate", m.learning_rate);
  w.field_u64("feature_count", m.feature_count);
  if (m.feature_schema) {
    w.key("feature_schema");
    write_feature_schema(w, *m.feature_schema);
  }
  w.key("class_values");
  w.f64_array(m.class_values);
  if (m.training_config) {
    w.key("training_config");
    write_classifier_training_config(w, *m.training_config);
  }
  if (!m.training_history.empty()) {
    w.key("training_history");
    w.begin_array();
    for (const auto& metric : m.training_history) write_training_metric(w, metric);
    w.end_array();
  }
  w.key("trees");
  w.begin_array();
  // Each round gets its own array, even an empty one, so the position in the outer array remains
  // the round number.
  for (const auto& round : m.trees) {
    w.begin_array();
    for (const auto& tree : round) write_tree(w, tree);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

std::string classifier_training_config_compact_json(const ClassifierTrainingConfigMetadata& config) {
  return written([&](json::Writer& w) { write_classifier_training_config(w, config); }, json::Layout::compact);
}
std::string classifier_model_pretty_json(const ClassifierModel& model) {
  return written([&](json::Writer& w) { write_classifier_model(w, model); }, json::Layout::pretty);
}

JsonStatus read_classifier_objective(Reader& r, ClassifierObjective& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kClassifierObjectiveNames));
  // The writer emits a bare name, but the reader also takes a wrapped variant. In that case the
  // unit body and then the closing part must be consumed, in this order, or the Reader would be
  // left in the middle of the value.
  if (head.wrapped) {
    VL_CHECK(records::read_unit_body(r));
    VL_CHECK(records::read_variant_close(r));
  }
  // The cast relies on head.index being a position in kClassifierObjectiveNames, so
  // MulticlassLogLoss gives index 1 and the enumerator with value 1.
  out = static_cast<ClassifierObjective>(head.index);
  return {};
}

JsonStatus read_classifier_training_config(Reader& r, ClassifierTrainingConfigMetadata& out) {
  return classifier_config_body(r, out);
}
JsonStatus read_classifier_model(Reader& r, ClassifierModel& out) { return classifier_model_body(r, out); }
json::JsonResult<ClassifierModel> parse_classifier_model_text(std::string_view text) {
  return records::parse_text<ClassifierModel>(text, read_classifier_model);
}

// ---------------------------------------------------------------- checks

CoreResult<void> check_model_writable(const Model& model, std::size_t enclosing_levels) {
  // The required floats have to be finite because a non-finite one is written as null, which their
  // readers do not turn back into a number. Training history is deliberately not examined, as
  // metric values may be null.
  if (!std::isfinite(model.init_prediction))
    return invalid_input("model holds a non-finite `init_prediction`, which cannot be saved");
  if (!std::isfinite(model.learning_rate))
    return invalid_input("model holds a non-finite `learning_rate`, which cannot be saved");
  if (model.training_config)
    if (auto fault = config_fault(*model.training_config)) return invalid_input(*fault);
  // The model object and its trees array enclose every tree.
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    // With the default of 0 enclosing levels a tree starts below 2 containers; inside one more
    // container it starts below 3. The sum must follow the nesting in write_model, or the depth
    // limit would be tested against the wrong level.
    auto status = check_tree_writable(model.trees[i], enclosing_levels + 2);
    // Puts the zero-based tree index in front of the tree's own message. std::get throws if the
    // error holds another alternative, so this depends on the tree check failing with
    // InvalidInput.
    if (!status) return invalid_input(fmt::format("tree {} of the model: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  return {};
}

// Checks each tree against the model's feature_count and stops at the first that fails. A model
// with no trees passes.
CoreResult<void> validate_model_for_prediction(const Model& model) {
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    auto status = validate_tree_for_features(model.trees[i], model.feature_count);
    if (!status) return invalid_input(fmt::format("tree {} of the model: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  return {};
}

}  // namespace venlora::core

namespace venlora::core {

CoreResult<void> check_classifier_model_writable(const ClassifierModel& model) {
  auto bad = [](double v) { return !std::isfinite(v); };
  // Every element counts, so one NaN among the margins refuses the model; an empty list passes
  // here, its size being a matter for the prediction check.
  if (std::any_of(model.init_margins.begin(), model.init_margins.end(), bad))
    return invalid_input("classifier model holds a non-finite `init_margins` value, which cannot be saved");
  if (bad(model.learning_rate))
    return invalid_input("classifier model holds a non-finite `learning_rate`, which cannot be saved");
  if (std::any_of(model.class_values.begin(), model.class_values.end(), bad))
    return invalid_input("classifier model holds a non-finite `class_values` value, which cannot be saved");
  if (const auto& t = model.training_config) {
    const ClassifierSettings& c = t->settings;
    // These five share one message that does not name the member, unlike config_fault, which
    // reports the regressor's by name.
    for (double v : {c.learning_rate, c.min_gain, c.linear_lambda_l2, c.constant_lambda_l2, c.fuzzy_bandwidth})
      if (bad(v)) return invalid_input("training configuration holds a non-finite value, which cannot be saved");
    if (std::any_of(c.class_weights.begin(), c.class_weights.end(), bad))
      return invalid_input("training configuration holds a non-finite `class_weights` value, which cannot be saved");
    for (const auto& s : c.splitters)
      if (const auto* p = std::get_if<PeriodicSplitter>(&s.value); p && bad(p->period))
        return invalid_input("training configuration holds a non-finite `splitters` period, which cannot be saved");
    // The null test on g comes first, so the lambda and the weights are read just when a smoothing
    // record is present.
    if (const auto& g = c.graph_leaf_smoothing;
        g && (bad(g->lambda) || std::any_of(g->graph.weights.begin(), g->graph.weights.end(), bad)))
      return invalid_input("training configuration holds a non-finite `graph_leaf_smoothing`, which cannot be saved");
  }
  // The record object, the rounds array and a round's array enclose every tree.
  for (std::size_t r = 0; r < model.trees.size(); ++r)
    for (std::size_t k = 0; k < model.trees[r].size(); ++k) {
      // The depth is a constant 3 because there is no enclosing_levels parameter: this check
      // assumes that the classifier record is the outermost value of its document.
      auto status = check_tree_writable(model.trees[r][k], 3);
      if (!status)
        return invalid_input(fmt::format("tree {} of round {} of the model: {}", k, r,
                                         std::get<InvalidInput>(status.error().value).message));
    }
  return {};
}

CoreResult<void> validate_classifier_model_for_prediction(const ClassifierModel& model) {
  // The model's output count is the yardstick for both the margins and the width of each round.
  // With 3 outputs there must be 3 initial margins and 3 trees in every round, and a round of 2 is
  // refused with its index.
  const std::uint64_t outputs = model.output_count();
  if (model.init_margins.size() != outputs)
    return invalid_input(fmt::format("classifier model has {} initial margins for {} outputs", model.init_margins.size(),
                                     outputs));
  for (std::size_t r = 0; r < model.trees.size(); ++r) {
    // Tested before the round's trees are looked at, so a wrong width is reported ahead of any
    // fault within a tree. A model with no rounds passes once its margins match.
    if (model.trees[r].size() != outputs)
      return invalid_input(
          fmt::format("round {} of the classifier model has {} trees for {} outputs", r, model.trees[r].size(), outputs));
    for (std::size_t k = 0; k < model.trees[r].size(); ++k) {
      // Every tree is held to the same feature_count, whichever output it belongs to. The message
      // gives the tree's position in the round first, then the round, both counted from zero.
      auto status = validate_tree_for_features(model.trees[r][k], model.feature_count);
      if (!status)
        return invalid_input(fmt::format("tree {} of round {} of the model: {}", k, r,
                                         std::get<InvalidInput>(status.error().value).message));
    }
  }
  return {};
}

}  // namespace venlora::core
