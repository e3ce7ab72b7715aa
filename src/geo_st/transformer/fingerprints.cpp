#include "geo_st/transformer/fingerprints.hpp"

#include <cmath>

#include "geo_st/records/non_finite.hpp"
#include "geo_st/transformer/forecaster_json.hpp"
#include "support/fingerprint.hpp"
#include "support/json/fingerprint.hpp"
#include "support/json/write.hpp"

namespace venlora::geo_st {

namespace {

using json::Value;

// A float that would be written as null cannot stand for itself.
GeoStStatus finite_numbers(std::initializer_list<std::pair<const char*, double>> members) {
  for (auto [name, v] : members)
    if (!std::isfinite(v)) return refuse_non_finite(name, "fingerprinted");
  return {};
}

Value optional_u64(const std::optional<std::uint64_t>& v) { return v ? Value(*v) : Value(nullptr); }

Value normalization(double mean, double scale) {
  Value a = Value::array();
  a.push(mean);
  a.push(scale);
  return a;
}

}  // namespace

json::Value shard_identity_value(const LsttnShardIdentity& identity) {
  Value v = Value::object();
  v.set("backbone_id", identity.backbone_id);
  v.set("equipment_category", identity.equipment_category);
  v.set("target_unit", identity.target_unit);
  v.set("node_registry_fingerprint", identity.node_registry_fingerprint);
  v.set("graph_cutoff", identity.graph_cutoff);
  v.set("shard_policy_fingerprint", identity.shard_policy_fingerprint);
  v.set("epoch", identity.epoch);
  return v;
}

std::string_view lsttn_phase_name(LsttnShardPhase phase) {
  switch (phase) {
    case LsttnShardPhase::Both: return "Both";
    case LsttnShardPhase::Pretrain: return "Pretrain";
    case LsttnShardPhase::Supervised: return "Supervised";
    case LsttnShardPhase::LocalAdaptation: return "LocalAdaptation";
  }
  return "Both";
}

std::uint64_t frame_fingerprint(const GraphTemporalFrame& frame) {
  SipHasher13 h;
  h.update_u64(frame.node_ids.size());
  for (const std::string& id : frame.node_ids) {
    h.update(id);
    h.update_byte(0xFF);
  }
  h.update_u64(frame.timestamps.size());
  for (std::int64_t t : frame.timestamps) h.update_u64(static_cast<std::uint64_t>(t));
  h.update_u64(frame.horizon);
  h.update(frame.frequency);
  h.update_byte(0xFF);
  h.update_u64(frame.adjacency.indptr.size());
  for (std::uint64_t v : frame.adjacency.indptr) h.update_u64(v);
  h.update_u64(frame.adjacency.indices.size());
  for (std::uint64_t v : frame.adjacency.indices) h.update_u64(v);
  for (const auto& row : frame.target)
    for (double v : row) h.update_f64(v);
  for (double v : frame.adjacency.data) h.update_f64(v);
  if (frame.covariates)
    for (const Rows& t : *frame.covariates)
      for (const auto& node : t)
        for (double v : node) h.update_f64(v);
  return h.finish();
}

GeoStResult<std::uint64_t> architecture_fingerprint(const PaperGraphTransformerConfig& c, std::uint64_t horizon,
                                                    std::string_view frequency) {
  Value o = Value::object();
  o.set("attention_heads", c.attention_heads);
  o.set("experts", c.experts);
  o.set("frequency", frequency);
  o.set("graph_order", c.graph_order);
  o.set("hidden_size", c.hidden_size);
  o.set("horizon", horizon);
  o.set("lookback", c.lookback);
  o.set("periodicity", c.periodicity);
  o.set("profile", profile_record_name(c.profile));
  o.set("recent_window", c.recent_window);
  return json::fingerprint_json_value(o);
}

GeoStResult<std::uint64_t> backbone_fingerprint(const LsttnShardIdentity& id) {
  Value o = Value::object();
  o.set("backbone_id", id.backbone_id);
  o.set("equipment_category", id.equipment_category);
  o.set("target_unit", id.target_unit);
  return json::fingerprint_json_value(o);
}

GeoStResult<std::uint64_t> shard_data_fingerprint(const LsttnShardIdentity& id, std::uint64_t frame) {
  Value o = Value::object();
  o.set("frame", frame);
  o.set("graph_cutoff", id.graph_cutoff);
  o.set("node_registry", id.node_registry_fingerprint);
  o.set("shard_policy", id.shard_policy_fingerprint);
  return json::fingerprint_json_value(o);
}

std::uint64_t warm_start_policy_fingerprint(const LsttnShardIdentity& id) {
  Value o = Value::object();
  o.set("equipment_category", id.equipment_category);
  o.set("node_registry", id.node_registry_fingerprint);
  o.set("shard_policy", id.shard_policy_fingerprint);
  o.set("target_unit", id.target_unit);
  return json::fingerprint_json_value(o);
}

GeoStResult<std::uint64_t> epoch_fingerprint(const EpochIdentity& e) {
  VL_ASSERT(e.config != nullptr, "an epoch fingerprint needs its configuration");
  const PaperGraphTransformerConfig& c = *e.config;
  VL_TRY(finite_numbers({{"learning_rate", c.learning_rate},
                         {"weight_decay", c.weight_decay},
                         {"normalization", e.mean},
                         {"normalization", e.scale}}));
  Value o = Value::object();
  o.set("batch_size", c.batch_size);
  o.set("epoch", e.identity ? Value(e.identity->epoch) : Value(nullptr));
  o.set("epochs_per_pass", c.epochs);
  o.set("learning_rate", c.learning_rate);
  o.set("normalization", normalization(e.mean, e.scale));
  o.set("phase", lsttn_phase_name(e.phase));
  o.set("shared_fingerprint", optional_u64(e.shared_fingerprint));
  o.set("weight_decay", c.weight_decay);
  return json::fingerprint_json_value(o);
}

GeoStResult<std::string> checkpoint_config_json(const RunFingerprints& run, const EpochIdentity& e,
                                                const std::optional<std::vector<bool>>& owner_mask) {
  VL_ASSERT(e.config != nullptr, "a checkpoint description needs its configuration");
  VL_TRY(finite_numbers({{"learning_rate", e.config->learning_rate},
                         {"weight_decay", e.config->weight_decay},
                         {"normalization", e.mean},
                         {"normalization", e.scale}}));
  Value o = Value::object();
  o.set("architecture_fingerprint", run.architecture);
  o.set("backbone_fingerprint", run.backbone);
  o.set("config", config_json_value(*e.config));
  o.set("epoch_fingerprint", run.epoch);
  o.set("identity", e.identity ? shard_identity_value(*e.identity) : Value(nullptr));
  o.set("normalization", normalization(e.mean, e.scale));
  if (owner_mask) {
    Value mask = Value::array();
    for (bool b : *owner_mask) mask.push(b);
    o.set("owner_mask", std::move(mask));
  } else {
    o.set("owner_mask", nullptr);
  }
  o.set("shard_data_fingerprint", run.shard_data);
  o.set("shared_fingerprint", optional_u64(e.shared_fingerprint));
  return json::write_compact(o);
}

GeoStResult<PlainRunIdentity> plain_run_identity(const GraphTemporalFrame& frame,
                                                 const PaperGraphTransformerConfig& config, double mean,
                                                 double scale) {
  PlainRunIdentity out;
  out.fingerprints.architecture = VL_TRY(architecture_fingerprint(config, frame.horizon, frame.frequency));
  out.fingerprints.backbone = 0;
  out.fingerprints.shard_data = frame_fingerprint(frame);
  EpochIdentity epoch{LsttnShardPhase::Both, nullptr, &config, mean, scale, std::nullopt};
  out.fingerprints.epoch = VL_TRY(epoch_fingerprint(epoch));
  out.config_json = VL_TRY(checkpoint_config_json(out.fingerprints, epoch, frame.owner_mask));
  return out;
}

}  // namespace venlora::geo_st
