/*
 * Stores training checkpoints as JSON and decides whether a stored one, or a bare state, may be
 * used by a given run. Writing refuses non-finite state numbers, then streams the record through a
 * part file. Reading parses the record before comparing its identity with the run's. The
 * starting-state check is separate: reading doesn't call it, so a checkpoint that was read has
 * matching fingerprints but vectors whose lengths are still unproven.
 */
#include "geo_st/transformer/checkpoint.hpp"

#include <fmt/format.h>

#include "geo_st/graph/records.hpp"
#include "geo_st/records/non_finite.hpp"
#include "geo_st/transformer/state/state_json.hpp"
#include "support/json/record.hpp"
#include "support/json/write.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::LsttnTrainingCheckpoint> {
  using C = geo_st::LsttnTrainingCheckpoint;
  static constexpr std::string_view name = "LsttnTrainingCheckpoint";
  // The strings are the stored member names, so renaming one makes existing checkpoints
  // unreadable, as each member is required.
  static constexpr auto fields = std::tuple{required("version", &C::version),
                                            required<U64Codec>("architecture_fingerprint", &C::architecture_fingerprint),
                                            required<U64Codec>("backbone_fingerprint", &C::backbone_fingerprint),
                                            required<U64Codec>("shard_data_fingerprint", &C::shard_data_fingerprint),
                                            required<U64Codec>("epoch_fingerprint", &C::epoch_fingerprint),
                                            required("config_json", &C::config_json),
                                            required("state", &C::state),
                                            required("pretraining_completed", &C::pretraining_completed),
                                            required("supervised_batches_completed",
                                                     &C::supervised_batches_completed),
                                            required("complete", &C::complete)};
};

// The one instantiation behind the header's extern template declaration; without it, users of the
// codec would fail to link.
template struct DeclaredCodec<geo_st::LsttnTrainingCheckpoint>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {
constexpr const char* kStateIncompatible =
    "local LSTTN state is incompatible with the architecture, backbone, node registry, cutoff, or shard policy";
}  // namespace

std::string checkpoint_part_path(const std::string& path) { return part_sibling_path(path, "json.part"); }

GeoStStatus write_lsttn_checkpoint(const std::string& path, const LsttnTrainingCheckpoint& checkpoint) {
  // A null pointer means that all checked numbers are finite. Otherwise the member is prefixed
  // with its place in the record, so that `parameters` would be reported as `state.parameters`.
  if (const char* member = first_non_finite_member(checkpoint.state))
    return refuse_non_finite(std::string("state.") + member);
  // Streamed through the file's buffer rather than built whole in memory:
  // the same bytes, without a text of three vectors' size to grow.
  auto written = json::write_json_file_atomically(
      path, json::AtomicWriteOptions{true, checkpoint_part_path(path)}, json::Layout::compact,
      [&](json::Writer& w) { json::Codec<LsttnTrainingCheckpoint>::write(w, checkpoint); });
  if (!written) return std::unexpected(GeoStError::io(std::move(written.error())));
  return {};
}

// Checks the form only: version and fingerprints are not compared, because no expected run is
// passed in.
GeoStResult<LsttnTrainingCheckpoint> parse_lsttn_checkpoint(std::string_view text) {
  auto r = json::parse_json_text<LsttnTrainingCheckpoint>(text);
  if (!r) return std::unexpected(GeoStError::serialization(std::move(r.error())));
  return std::move(*r);
}

GeoStResult<LsttnTrainingCheckpoint> read_lsttn_checkpoint(const std::string& path, const RunFingerprints& expected) {
  LsttnTrainingCheckpoint c = VL_TRY(load_record_file<LsttnTrainingCheckpoint>(path));
  // Equality is strict here: a stored fingerprint of 0 gets no exemption, unlike in
  // check_starting_state. The configuration text takes no part in the decision.
  if (c.version != kCheckpointVersion || c.architecture_fingerprint != expected.architecture ||
      c.backbone_fingerprint != expected.backbone || c.shard_data_fingerprint != expected.shard_data ||
      c.epoch_fingerprint != expected.epoch)
    return invalid_frame(fmt::format(
        "LSTTN checkpoint {} has an incompatible architecture, backbone, shard data, or epoch identity", path));
  return c;
}

GeoStStatus check_starting_state(const TrainableGraphTransformerState& s, const PaperGraphTransformerConfig& c,
                                 std::uint64_t nodes, std::uint64_t horizons, const RunFingerprints& run) {
  // A stored 0 matches any run; otherwise the values must be equal. With 7 wanted, 0 and 7 pass
  // and 5 fails.
  auto matches = [](std::uint64_t stored, std::uint64_t wanted) { return stored == 0 || stored == wanted; };
  // The epoch fingerprint is not consulted, so a state may start a run whose epoch identity
  // differs. A state that carries local parameter ranges is refused even if all its dimensions
  // agree.
  bool ok = s.nodes == nodes && s.hidden == c.hidden_size && s.horizons == horizons &&
            matches(s.architecture_fingerprint, run.architecture) && matches(s.backbone_fingerprint, run.backbone) &&
            matches(s.shard_data_fingerprint, run.shard_data);
  // A stored state passes the fingerprints without proving anything: its
  // vectors must fit its own layout and its dimensions the ones the passes
  // of this configuration read, or the first step would index past them.
  ok = ok && s.attention_heads == c.attention_heads && s.periodicity == c.periodicity &&
       s.recent_window == c.recent_window && s.context_window == c.lookback && s.experts == c.experts &&
       s.graph_order == c.graph_order && !s.local_parameter_ranges;
  if (ok) {
    // Computed only once the dimensions equal the configuration's. The layout can itself fail, so
    // it is tested before being dereferenced. Parameters and both moments must each have exactly
    // its total length: with a total of 10, a first moment of 9 values is refused.
    const auto layout = checked_parameter_layout(s.dimensions());
    ok = layout && layout->total() == s.parameters.size() && layout->total() == s.first_moment.size() &&
         layout->total() == s.second_moment.size();
  }
  // Every mismatch ends in this one message, so the caller can't tell from it which condition
  // failed.
  if (!ok) return invalid_frame(kStateIncompatible);
  return {};
}

}  // namespace venlora::geo_st
