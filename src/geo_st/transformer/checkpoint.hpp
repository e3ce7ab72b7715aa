#pragma once
// Training checkpoints of the graph transformer: one compact JSON object of
// ten members (version 3, the four run fingerprints, the descriptive
// configuration text, the state, the two step counters and whether the fit
// had finished), replaced whole at each write through a "<stem>.json.part"
// sibling, so a reader sees the previous or the new checkpoint.
#include <cstdint>
#include <string>

#include "geo_st/error.hpp"
#include "geo_st/transformer/fingerprints.hpp"
#include "geo_st/transformer/state/state.hpp"
#include "support/json/codec.hpp"

namespace venlora::geo_st {

inline constexpr std::uint32_t kCheckpointVersion = 3;

struct LsttnTrainingCheckpoint {
  std::uint32_t version = kCheckpointVersion;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shard_data_fingerprint = 0;
  std::uint64_t epoch_fingerprint = 0;
  std::string config_json;
  TrainableGraphTransformerState state;
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
  bool complete = false;
};

// "run.ckpt" -> "run.json.part", "run" -> "run.json.part", ".ckpt" ->
// ".ckpt.json.part": the extension of the last component replaced.
std::string checkpoint_part_path(const std::string& path);

// Creates missing parent folders, then replaces the file atomically; a
// non-finite number in the state is refused before anything is written.
// Io or Serialization errors.
GeoStStatus write_lsttn_checkpoint(const std::string& path, const LsttnTrainingCheckpoint& checkpoint);
// The checkpoint of the run with these fingerprints: read (Io), parsed
// (Serialization: every member required, unknown ones skipped), then refused
// as InvalidFrame unless its version is 3 and all four fingerprints match.
GeoStResult<LsttnTrainingCheckpoint> read_lsttn_checkpoint(const std::string& path, const RunFingerprints& expected);
// The same from a text, for checkpoints held elsewhere.
GeoStResult<LsttnTrainingCheckpoint> parse_lsttn_checkpoint(std::string_view text);

// Whether a state may start a run of this configuration on N nodes and H
// horizons: its vectors at its layout's length, its dimensions those of the
// configuration, its fingerprints 0 or the run's. Refused as InvalidFrame
// "local LSTTN state is incompatible with the architecture, backbone, node
// registry, cutoff, or shard policy".
GeoStStatus check_starting_state(const TrainableGraphTransformerState& state, const PaperGraphTransformerConfig& config,
                                 std::uint64_t nodes, std::uint64_t horizons, const RunFingerprints& run);

}  // namespace venlora::geo_st

namespace venlora::json {

template <>
struct Codec<geo_st::LsttnTrainingCheckpoint> : DeclaredCodec<geo_st::LsttnTrainingCheckpoint> {};
extern template struct DeclaredCodec<geo_st::LsttnTrainingCheckpoint>;

}  // namespace venlora::json
