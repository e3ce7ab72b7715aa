/*
 * Converts the commit record of a shard pair to and from JSON, and phase names to enum values. One
 * member table serves both directions, so written and parsed manifests cannot drift apart. Parsing
 * settles only the form of the record: comparing version, hashes and step counts with the real
 * files is left to the loader.
 */
#include "geo_st/transformer/shards/pair_manifest.hpp"

#include "geo_st/transformer/shards/byte_reader.hpp"
#include "support/json/record.hpp"
#include "support/text.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::LsttnShardPairManifest> {
  using R = geo_st::LsttnShardPairManifest;
  static constexpr std::string_view name = "LsttnShardPairManifest";
  static constexpr auto fields = std::tuple{
      required("version", &R::version),
      required<U64Codec>("local_hash", &R::local_hash),
      required<U64Codec>("shared_hash", &R::shared_hash),
      required<U64Codec>("architecture_fingerprint", &R::architecture_fingerprint),
      required<U64Codec>("backbone_fingerprint", &R::backbone_fingerprint),
      required<U64Codec>("shared_steps", &R::shared_steps),
      required<U64Codec>("local_steps", &R::local_steps)};
};

// Matches the extern template in the header: other sources rely on this one instantiation, which
// needs the table above to be visible.
template struct DeclaredCodec<geo_st::LsttnShardPairManifest>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {

// The position is the enum value: "supervised" at index 2 becomes LsttnShardPhase 2. Reordering
// the names or the enum alone would silently select another phase.
constexpr std::string_view kPhaseNames[] = {"both", "pretrain", "supervised", "local_adaptation"};

}  // namespace

std::string write_pair_manifest(const LsttnShardPairManifest& manifest) { return json::to_json(manifest); }

GeoStResult<LsttnShardPairManifest> parse_pair_manifest(std::string_view bytes) {
  return parse_shard_bytes<LsttnShardPairManifest>(bytes);
}

GeoStResult<LsttnShardPhase> parse_lsttn_shard_phase(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kPhaseNames); ++i)
    if (text == kPhaseNames[i]) return static_cast<LsttnShardPhase>(i);
  return invalid_frame("unknown LSTTN shard training phase " + text::debug_quote_text(text));
}

}  // namespace venlora::geo_st
