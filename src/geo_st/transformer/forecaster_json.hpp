#pragma once
// The stored forms of the graph transformer: its profile (a stored name, or
// {name: null}), its configuration (13 members; `batch_size` defaults to
// 32, an absent `backend` to the automatic choice resolved when read) and
// the forecaster record (14 members and `last_observed`, written only when
// present; `adjacency`, `trainable_state`,
// `history_time_features` and `covariate_roles` null when absent). Readers
// check shapes only; check_artifact_compatibility decides whether what was
// read can run. Declared in forecaster_json.cpp.
#include <string>
#include <string_view>

#include "geo_st/transformer/forecaster.hpp"
#include "support/json/codec.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::PaperGraphTransformerProfile> : DeclaredCodec<geo_st::PaperGraphTransformerProfile> {};
extern template struct DeclaredCodec<geo_st::PaperGraphTransformerProfile>;

template <>
struct Codec<geo_st::PaperGraphTransformerConfig> : DeclaredCodec<geo_st::PaperGraphTransformerConfig> {};
extern template struct DeclaredCodec<geo_st::PaperGraphTransformerConfig>;

template <>
struct Codec<geo_st::PaperGraphTransformerForecaster> : DeclaredCodec<geo_st::PaperGraphTransformerForecaster> {};
extern template struct DeclaredCodec<geo_st::PaperGraphTransformerForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

inline constexpr const char* kArtifactIncompatible =
    "paper graph-transformer artifact is incompatible with the current native architecture; refit and save the "
    "model with this Venlora version";
inline constexpr const char* kArtifactTimeOfDay =
    "artifact contains LSTTN covariates without a declared time_of_day role; refit with this Venlora version";

// The record's text in either layout, refused before anything is written
// when a number is not finite (a serialization error naming the member).
// No compatibility check: callers run it first.
GeoStResult<std::string> forecaster_record_text(const PaperGraphTransformerForecaster& model, json::Layout layout);
// The record read from a text (one value, then white space only), from a
// file's bytes (UTF-8 checked, streamed), as a serialization or I/O error;
// nothing is checked or expanded.
GeoStResult<PaperGraphTransformerForecaster> read_forecaster_record(std::string_view text);
GeoStResult<PaperGraphTransformerForecaster> read_forecaster_record_file(const std::string& path);
// The configuration as a generic object of its 13 members (the profile by
// its stored name, the backend as {requested, selected, available}), for
// fingerprints and descriptive texts.
json::Value config_json_value(const PaperGraphTransformerConfig& config);
// What a model read from text or a file goes through before it is handed
// out: the compact shard-local state expanded, then the compatibility check.
GeoStStatus finish_loaded_forecaster(PaperGraphTransformerForecaster& model);

}  // namespace venlora::geo_st
