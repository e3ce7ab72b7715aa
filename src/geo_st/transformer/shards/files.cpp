#include "geo_st/transformer/shards/files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "geo_st/graph/records.hpp"
#include "geo_st/transformer/forecaster_json.hpp"
#include "geo_st/transformer/shards/pair_manifest.hpp"
#include "geo_st/transformer/shards/shared_state.hpp"
#include "geo_st/transformer/shards/shared_state_json.hpp"
#include "support/fingerprint.hpp"
#include "support/json/utf8.hpp"
#include "support/json/write.hpp"

namespace venlora::geo_st {

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::unexpected<GeoStError> io_failure(int err) {
  return std::unexpected(GeoStError::io(IoError::from_errno(err ? err : EIO)));
}

GeoStStatus write_shard_file(const std::string& path, std::string_view bytes) {
  return write_file_atomically(path, bytes, "part");
}

// The compact shard-local copy of a fitted model, checked as every stored
// model is.
GeoStResult<PaperGraphTransformerForecaster> local_copy(const PaperGraphTransformerForecaster& model) {
  VL_TRY(model.check_artifact_compatibility());
  if (!model.trainable_state) return std::unexpected(GeoStError::not_fit());
  PaperGraphTransformerForecaster copy = model;
  copy.trainable_state->compact_local_state();
  return copy;
}

// Completes a loaded local record from a shared state: the segments, the
// shared step count and the shared normalisation.
GeoStStatus complete_from_shared(PaperGraphTransformerForecaster& model, const LsttnSharedState& shared) {
  if (!model.trainable_state) return std::unexpected(GeoStError::not_fit());
  // The shared normalisation becomes the model's: one that no fit could
  // have made would leave a model that forecasts nothing finite.
  if (!(shared.target_scale > 0.0))
    return invalid_frame("global LSTTN normalization must be finite with positive scale");
  TrainableGraphTransformerState& state = *model.trainable_state;
  VL_TRY(apply_shared_state(state, shared));
  model.target_mean = shared.target_mean;
  model.target_scale = shared.target_scale;
  state.target_scale = shared.target_scale;
  state.normalized_zero = -shared.target_mean / shared.target_scale;
  return {};
}

}  // namespace

GeoStResult<std::string> read_file_bytes(const std::string& path) {
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return io_failure(errno);
  std::string bytes;
  try {
    char buffer[1 << 16];
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
      bytes.append(buffer, got);
      if (got < sizeof buffer) break;
    }
  } catch (const std::bad_alloc&) {
    return io_failure(ENOMEM);
  }
  if (std::ferror(file.get())) return io_failure(errno);
  return bytes;
}

GeoStResult<std::string> read_utf8_file(const std::string& path) {
  std::string bytes = VL_TRY(read_file_bytes(path));
  if (!json::valid_utf8(bytes))
    return std::unexpected(GeoStError::io(
        IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"}));
  return bytes;
}

GeoStStatus run_save_local(const PaperGraphTransformerForecaster& model, const std::string& path) {
  const PaperGraphTransformerForecaster copy = VL_TRY(local_copy(model));
  const std::string text = VL_TRY(forecaster_record_text(copy, json::Layout::pretty));
  // Written as `save` writes its artifact: into an existing folder only.
  auto written = json::write_file_atomically(path, text, json::AtomicWriteOptions{false, part_sibling_path(path, "part")});
  if (!written) return std::unexpected(GeoStError::io(std::move(written.error())));
  return {};
}

GeoStResult<PaperGraphTransformerForecaster> run_load_shard(const std::string& local_path,
                                                            const std::string& shared_state_path) {
  PaperGraphTransformerForecaster model = VL_TRY(PaperGraphTransformerForecaster::run_load(local_path));
  const std::string bytes = VL_TRY(read_utf8_file(shared_state_path));
  const LsttnSharedState shared = VL_TRY(parse_shared_state(bytes));
  VL_TRY(complete_from_shared(model, shared));
  return model;
}

GeoStStatus run_save_shard_pair(const PaperGraphTransformerForecaster& model, const std::string& local_path,
                                const std::string& shared_path, const std::string& manifest_path) {
  const PaperGraphTransformerForecaster copy = VL_TRY(local_copy(model));
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const LsttnSharedState shared = export_shared_state(state, model.target_mean, model.target_scale);
  const std::string local_bytes = VL_TRY(forecaster_record_text(copy, json::Layout::compact));
  const std::string shared_bytes = VL_TRY(write_shared_state_checked(shared));
  const LsttnShardPairManifest manifest{1,
                                        fingerprint_bytes(local_bytes),
                                        fingerprint_bytes(shared_bytes),
                                        state.architecture_fingerprint,
                                        state.backbone_fingerprint,
                                        state.shared_steps,
                                        state.local_steps};
  VL_TRY(write_shard_file(local_path, local_bytes));
  VL_TRY(write_shard_file(shared_path, shared_bytes));
  return write_shard_file(manifest_path, write_pair_manifest(manifest));
}

GeoStResult<PaperGraphTransformerForecaster> run_load_shard_pair(const std::string& local_path,
                                                                 const std::string& shared_path,
                                                                 const std::string& manifest_path) {
  const std::string manifest_bytes = VL_TRY(read_file_bytes(manifest_path));
  const LsttnShardPairManifest manifest = VL_TRY(parse_pair_manifest(manifest_bytes));
  const std::string local_bytes = VL_TRY(read_file_bytes(local_path));
  const std::string shared_bytes = VL_TRY(read_file_bytes(shared_path));
  if (manifest.version != 1 || manifest.local_hash != fingerprint_bytes(local_bytes) ||
      manifest.shared_hash != fingerprint_bytes(shared_bytes))
    return invalid_frame("LSTTN shard pair is incomplete or does not match its commit manifest");
  // The pair is loaded from the bytes just verified, not read again: a file
  // replaced in between must not come in unverified.
  if (!json::valid_utf8(local_bytes) || !json::valid_utf8(shared_bytes))
    return std::unexpected(GeoStError::io(
        IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"}));
  PaperGraphTransformerForecaster model = VL_TRY(read_forecaster_record(local_bytes));
  VL_TRY(finish_loaded_forecaster(model));
  const LsttnSharedState shared = VL_TRY(parse_shared_state(shared_bytes));
  VL_TRY(complete_from_shared(model, shared));
  const TrainableGraphTransformerState& state = *model.trainable_state;
  if (state.architecture_fingerprint != manifest.architecture_fingerprint ||
      state.backbone_fingerprint != manifest.backbone_fingerprint || state.shared_steps != manifest.shared_steps ||
      state.local_steps != manifest.local_steps)
    return invalid_frame("LSTTN shard pair state does not match its commit manifest");
  return model;
}

}  // namespace venlora::geo_st
