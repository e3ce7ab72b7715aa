#pragma once
// The JSON form of the loss configuration and the training enumerations
// (splitter kinds, leaf predictor kind), written into any json::Writer and
// read on the text and file paths and the parsed-value path.
#include <optional>
#include <string_view>

#include "core/loss/loss.hpp"
#include "core/tree/config.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

void write_loss_config(json::Writer& w, const LossConfig& loss);
void write_splitter_kind(json::Writer& w, const SplitterKind& kind);
void write_leaf_predictor_kind(json::Writer& w, LeafPredictorKind kind);

// Variant indexes by exact name: 0 L2 .. 4 Quantile; 0 Auto .. 6 SparseSet;
// 0 Constant, 1 Linear. None for any other name.
std::optional<std::size_t> match_loss_config_variant(std::string_view name);
std::optional<std::size_t> match_splitter_kind_variant(std::string_view name);
std::optional<std::size_t> match_leaf_predictor_kind_variant(std::string_view name);

json::JsonStatus read_loss_config(json::Reader& r, LossConfig& out);
json::JsonStatus read_splitter_kind(json::Reader& r, SplitterKind& out);
json::JsonStatus read_leaf_predictor_kind(json::Reader& r, LeafPredictorKind& out);
// The parameter records, as bodies of their loss variants.
json::JsonStatus read_huber_loss_config(json::Reader& r, HuberLossConfig& out);
json::JsonStatus read_log_l2_loss_config(json::Reader& r, LogL2LossConfig& out);
json::JsonStatus read_quantile_loss_config(json::Reader& r, QuantileLossConfig& out);

json::JsonStatus read_loss_config_value(const json::Value& v, LossConfig& out);
json::JsonStatus read_splitter_kind_value(const json::Value& v, SplitterKind& out);
json::JsonStatus read_leaf_predictor_kind_value(const json::Value& v, LeafPredictorKind& out);

// Whole documents of one value.
json::JsonResult<LossConfig> parse_loss_config_text(std::string_view text);
json::JsonResult<SplitterKind> parse_splitter_kind_text(std::string_view text);
json::JsonResult<LeafPredictorKind> parse_leaf_predictor_kind_text(std::string_view text);

}  // namespace venlora::core

// Members of records declared through the record-mapping layer use these
// readers and writers.
namespace venlora::json {

template <>
struct Codec<core::LossConfig> {
  static constexpr std::string_view word = "enum LossConfig";
  static JsonStatus read(Reader& r, core::LossConfig& out) { return core::read_loss_config(r, out); }
  static JsonStatus from_value(const Value& v, core::LossConfig& out) { return core::read_loss_config_value(v, out); }
  static void write(Writer& w, const core::LossConfig& v) { core::write_loss_config(w, v); }
};

template <>
struct Codec<core::SplitterKind> {
  static constexpr std::string_view word = "enum SplitterKind";
  static JsonStatus read(Reader& r, core::SplitterKind& out) { return core::read_splitter_kind(r, out); }
  static JsonStatus from_value(const Value& v, core::SplitterKind& out) { return core::read_splitter_kind_value(v, out); }
  static void write(Writer& w, const core::SplitterKind& v) { core::write_splitter_kind(w, v); }
};

template <>
struct Codec<core::LeafPredictorKind> {
  static constexpr std::string_view word = "enum LeafPredictorKind";
  static JsonStatus read(Reader& r, core::LeafPredictorKind& out) { return core::read_leaf_predictor_kind(r, out); }
  static JsonStatus from_value(const Value& v, core::LeafPredictorKind& out) { return core::read_leaf_predictor_kind_value(v, out); }
  static void write(Writer& w, core::LeafPredictorKind v) { core::write_leaf_predictor_kind(w, v); }
};

}  // namespace venlora::json
