#pragma once
// The commit record of a shard pair: the fingerprints of the exact bytes of
// the local and shared files and four members of the state they hold. The
// pair counts as written once this is on disk. Declared in
// pair_manifest.cpp.
#include <cstdint>
#include <string>
#include <string_view>

#include "geo_st/error.hpp"
#include "geo_st/transformer/fingerprints.hpp"
#include "support/json/codec.hpp"

namespace venlora::geo_st {

struct LsttnShardPairManifest {
  std::uint32_t version = 1;
  std::uint64_t local_hash = 0;
  std::uint64_t shared_hash = 0;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shared_steps = 0;
  std::uint64_t local_steps = 0;
};

std::string write_pair_manifest(const LsttnShardPairManifest& manifest);
// The byte reader: skipped members within the nesting budget, every byte
// UTF-8; failures as serialization errors.
GeoStResult<LsttnShardPairManifest> parse_pair_manifest(std::string_view bytes);

// The training phase of a shard round by its exact name: "unknown LSTTN shard training phase \"...\"" for any other text.
GeoStResult<LsttnShardPhase> parse_lsttn_shard_phase(std::string_view text);

}  // namespace venlora::geo_st

namespace venlora::json {

template <>
struct Codec<geo_st::LsttnShardPairManifest> : DeclaredCodec<geo_st::LsttnShardPairManifest> {};
extern template struct DeclaredCodec<geo_st::LsttnShardPairManifest>;

}  // namespace venlora::json
