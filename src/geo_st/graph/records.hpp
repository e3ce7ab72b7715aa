#pragma once
// The file steps of the spatio-temporal records: a record saved whole as a
// pretty-printed artifact (through a sibling temporary file that is renamed
// over the target) and loaded from a file that must be UTF-8 text. Only the
// codec's declarations are needed, so a record's light `_json.hpp` suffices.
#include <string>

#include "geo_st/error.hpp"
#include "support/json/artifact.hpp"

namespace venlora::geo_st {

inline GeoStError from_artifact_error(json::ArtifactError e) {
  if (auto* io = std::get_if<IoError>(&e.value)) return GeoStError::io(std::move(*io));
  return GeoStError::serialization(std::get<json::JsonError>(std::move(e.value)));
}

template <class T, class C = json::Codec<T>>
GeoStResult<T> load_record_file(const std::string& path) {
  auto r = json::load_artifact<T, C>(path);
  if (!r) return std::unexpected(from_artifact_error(std::move(r.error())));
  return std::move(*r);
}

template <class T, class C = json::Codec<T>>
GeoStStatus save_record_file(const std::string& path, const T& record) {
  auto r = json::save_artifact<T, C>(path, record, json::Layout::pretty);
  if (!r) return std::unexpected(from_artifact_error(std::move(r.error())));
  return {};
}

}  // namespace venlora::geo_st
