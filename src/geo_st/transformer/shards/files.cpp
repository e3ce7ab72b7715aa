#include "geo_st/transformer/shards/files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_st/graph/records.hpp"
#include "geo_st/transformer/forecaster_json.hpp"
#include "geo_st/transformer/shards/pair_manifest.hpp"
#include "geo_st/transformer/shards/shared_state.hpp"
#include "geo_st/transformer/shards/shared_state_json.hpp"
#include "support/fingerprint.hpp"
#include "support/json/atomic_file.hpp"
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

// A shard file written whole and synced to its temporary sibling (whose name
// starts with the target's "part" sibling), its folders created first; not
// yet in place. A failure leaves no temporary behind.
GeoStResult<json::TempFile> stage_shard_file(const std::string& path, std::string_view bytes) {
  auto temp = json::open_temp_sibling(path, json::AtomicWriteOptions{true, part_sibling_path(path, "part")});
  if (!temp) return std::unexpected(GeoStError::io(std::move(temp.error())));
  Status<IoError> status;
  if (std::fwrite(bytes.data(), 1, bytes.size(), temp->file) != bytes.size())
    status = std::unexpected(IoError::from_errno(errno ? errno : EIO));
  if (auto sealed = json::seal_temp_file(*temp, std::move(status)); !sealed)
    return std::unexpected(GeoStError::io(std::move(sealed.error())));
  return std::move(*temp);
}

// Replaces the files together: every one is staged before the first rename,
// so a file that cannot be written (a folder in its place, a full disk)
// changes none of the targets; the renames then go in the given order.
GeoStStatus replace_shard_files(std::span<const std::pair<const std::string*, std::string_view>> files) {
  std::vector<json::TempFile> staged;
  staged.reserve(files.size());
  const auto discard_from = [&](std::size_t first) {
    for (std::size_t i = first; i < staged.size(); ++i) std::remove(staged[i].path.c_str());
  };
  for (const auto& [path, bytes] : files) {
    auto temp = stage_shard_file(*path, bytes);
    if (!temp) {
      discard_from(0);
      return std::unexpected(std::move(temp.error()));
    }
    staged.push_back(std::move(*temp));
  }
  for (std::size_t i = 0; i < staged.size(); ++i)
    if (auto renamed = json::rename_temp_file(staged[i]); !renamed) {
      discard_from(i + 1);
      return std::unexpected(GeoStError::io(std::move(renamed.error())));
    }
  return {};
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
  const std::string manifest_bytes = write_pair_manifest(manifest);
  // The manifest goes last: until it is in place the old one describes the
  // old files, and a pair whose files could not all be written stays as it was.
  const std::pair<const std::string*, std::string_view> files[] = {
      {&local_path, local_bytes}, {&shared_path, shared_bytes}, {&manifest_path, manifest_bytes}};
  return replace_shard_files(files);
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
