/*
 * Runs one training round of a shard and returns its result as text. The round gathers phase,
 * identity, shared state, warm start and normalisation into a ShardRunInputs, fits the model with
 * it, then exports the shared state together with the hash of the base it started from. The other
 * functions take the same inputs to settle the normalisation, the run's fingerprints and the
 * compute backend.
 */
#include "geo_st/transformer/shards/round.hpp"

#include <cmath>
#include <filesystem>

#include "geo_st/transformer/shards/files.hpp"
#include "geo_st/transformer/shards/pair_manifest.hpp"
#include "geo_st/transformer/shards/shared_state_json.hpp"
#include "support/fingerprint.hpp"

namespace venlora::geo_st {

namespace {

constexpr const char* kBadNormalization = "global LSTTN normalization must be finite with positive scale";

}  // namespace

// Picks the normalisation by precedence: a shared state wins over an explicit pair, even when both
// are given. With neither, the result is a success holding an empty optional, which callers must
// tell apart from an error.
GeoStResult<std::optional<std::pair<double, double>>> shard_run_normalization(const ShardRunInputs& inputs) {
  if (inputs.shared) {
    // Read as finite numbers; a scale no fit could have made would turn the
    // whole history into non-finite values.
    if (!(inputs.shared->target_scale > 0.0)) return invalid_frame(kBadNormalization);
    return std::pair{inputs.shared->target_mean, inputs.shared->target_scale};
  }
  if (inputs.normalization) {
    const auto [mean, scale] = *inputs.normalization;
    // The negated comparison also rejects NaN, and the finiteness test stops an infinite scale,
    // which would pass as positive.
    if (!std::isfinite(mean) || !std::isfinite(scale) || !(scale > 0.0)) return invalid_frame(kBadNormalization);
    return inputs.normalization;
  }
  return std::optional<std::pair<double, double>>{};
}

GeoStResult<PlainRunIdentity> shard_run_identity(const GraphTemporalFrame& frame,
                                                 const PaperGraphTransformerConfig& config, double mean,
                                                 double scale, const ShardRunInputs& inputs) {
  PlainRunIdentity out;
  const LsttnShardIdentity* identity = inputs.identity ? &*inputs.identity : nullptr;
  const std::uint64_t frame_fp = frame_fingerprint(frame);
  out.fingerprints.architecture = VL_TRY(architecture_fingerprint(config, frame.horizon, frame.frequency));
  // Without an identity the backbone fingerprint is 0 and the shard data fingerprint below is the
  // plain frame fingerprint.
  out.fingerprints.backbone = identity ? VL_TRY(backbone_fingerprint(*identity)) : 0;
  out.fingerprints.shard_data = identity ? VL_TRY(shard_data_fingerprint(*identity, frame_fp)) : frame_fp;
  EpochIdentity epoch{inputs.phase, identity, &config, mean, scale, std::nullopt};
  // Must precede the epoch fingerprint, so that runs from different shared states are told apart.
  if (inputs.shared) epoch.shared_fingerprint = shared_state_fingerprint(*inputs.shared);
  out.fingerprints.epoch = VL_TRY(epoch_fingerprint(epoch));
  // Comes last because it takes all four fingerprints, the epoch one included.
  out.config_json = VL_TRY(checkpoint_config_json(out.fingerprints, epoch, frame.owner_mask));
  return out;
}

ComputeBackendSelection training_backend(const ComputeBackendSelection& configured, LsttnShardPhase phase) {
  ComputeBackendSelection out = configured;
  // Local adaptation overrides both the requested and the selected backend with the CPU; the
  // remaining settings are kept from the configured selection.
  if (phase == LsttnShardPhase::LocalAdaptation) {
    out.requested = "cpu";
    out.selected = "cpu";
  }
  return out;
}

GeoStResult<std::string> run_fit_shard_round(PaperGraphTransformerForecaster& model, const GraphTemporalFrame& frame,
                                             const ShardRoundRequest& request, bool* record_replaced) {
  // Cleared before any check, so a round rejected early does not leave the caller's old value
  // standing.
  if (record_replaced) *record_replaced = false;
  if (!std::isfinite(request.objective_weight) || !(request.objective_weight > 0.0))
    return invalid_frame("LSTTN shard round objective weight must be finite and positive");
  ShardRunInputs inputs;
  inputs.phase = VL_TRY(parse_lsttn_shard_phase(request.phase));
  inputs.identity = VL_TRY(parse_shard_identity(request.identity_json));
  // The base state is read once: its fingerprint and its content come from
  // the same bytes. Nothing there, or a folder, means a first round.
  std::uint64_t base_hash = 0;
  std::error_code ec;
  if (std::filesystem::is_regular_file(request.shared_state_path, ec)) {
    const std::string bytes = VL_TRY(read_file_bytes(request.shared_state_path));
    base_hash = fingerprint_bytes(bytes);
    inputs.shared = VL_TRY(parse_shared_state(bytes));
  }
  // Copied before the fit, which works on this same model. A model without state starts without a
  // warm start.
  if (model.trainable_state) inputs.warm_start = *model.trainable_state;
  inputs.normalization = request.normalization;
  const std::string shard_id = inputs.identity->node_registry_fingerprint;
  VL_TRY(model.fit(frame, request.checkpoint_path, record_replaced, &inputs));
  if (!model.trainable_state) return std::unexpected(GeoStError::not_fit());
  // The base hash ties the round to the exact bytes it trained from; a first round carries 0.
  LsttnSharedRound round{1, shard_id, request.objective_weight, base_hash,
                         export_shared_state(*model.trainable_state, model.target_mean, model.target_scale)};
  return write_shared_round_checked(round);
}

}  // namespace venlora::geo_st
