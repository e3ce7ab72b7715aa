#pragma once
// The identity of a graph transformer run: which frame, architecture,
// backbone, shard data and epoch a state or checkpoint belongs to, as keyless
// SipHash-1-3 fingerprints. They tell changed inputs and damaged files
// apart; they prove nothing, so whatever they admit is still checked in full.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/transformer/forecaster.hpp"
#include "support/json/value.hpp"

namespace venlora::geo_st {

// Who a shard run trains for; the shard rounds read it from their identity text.
struct LsttnShardIdentity {
  std::string backbone_id;
  std::string equipment_category;
  std::string target_unit;
  std::string node_registry_fingerprint;
  std::string graph_cutoff;
  std::string shard_policy_fingerprint;
  std::uint64_t epoch = 0;
};

// The identity's seven members as an object value (keys in byte order), as
// fingerprints and shard records take it.
json::Value shard_identity_value(const LsttnShardIdentity& identity);

// The shard training phase; `Both` for fits that are no shard rounds.
enum class LsttnShardPhase : std::uint8_t { Both, Pretrain, Supervised, LocalAdaptation };
// "Both", "Pretrain", "Supervised", "LocalAdaptation".
std::string_view lsttn_phase_name(LsttnShardPhase phase);

// Node ids, timestamps, horizon, frequency, CSR arrays, targets, weights and
// covariates fed to one hasher; masks, weights of targets, the owner mask
// and covariate roles do not enter.
std::uint64_t frame_fingerprint(const GraphTemporalFrame& frame);
GeoStResult<std::uint64_t> architecture_fingerprint(const PaperGraphTransformerConfig& config, std::uint64_t horizon,
                                                    std::string_view frequency);
GeoStResult<std::uint64_t> backbone_fingerprint(const LsttnShardIdentity& identity);
GeoStResult<std::uint64_t> shard_data_fingerprint(const LsttnShardIdentity& identity, std::uint64_t frame);
std::uint64_t warm_start_policy_fingerprint(const LsttnShardIdentity& identity);

struct EpochIdentity {
  LsttnShardPhase phase = LsttnShardPhase::Both;
  const LsttnShardIdentity* identity = nullptr;
  const PaperGraphTransformerConfig* config = nullptr;
  double mean = 0.0;
  double scale = 1.0;
  // fingerprint_bytes of the shared state's compact text, when there is one.
  std::optional<std::uint64_t> shared_fingerprint;
};
GeoStResult<std::uint64_t> epoch_fingerprint(const EpochIdentity& epoch);

// The four fingerprints a checkpoint must carry to resume a run.
struct RunFingerprints {
  std::uint64_t architecture = 0;
  std::uint64_t backbone = 0;
  std::uint64_t shard_data = 0;
  std::uint64_t epoch = 0;
};

// The descriptive text stored with each checkpoint: fingerprints,
// configuration, identity, normalisation, owner mask and shared fingerprint,
// keys sorted at every level. Nothing compares it.
GeoStResult<std::string> checkpoint_config_json(const RunFingerprints& run, const EpochIdentity& epoch,
                                                const std::optional<std::vector<bool>>& owner_mask);

// What a fit without shard identity resumes by: the backbone is 0 and the
// shard data is the frame itself.
struct PlainRunIdentity {
  RunFingerprints fingerprints;
  std::string config_json;
};
GeoStResult<PlainRunIdentity> plain_run_identity(const GraphTemporalFrame& frame,
                                                 const PaperGraphTransformerConfig& config, double mean,
                                                 double scale);

}  // namespace venlora::geo_st
