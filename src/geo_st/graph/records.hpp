#pragma once
// The file steps of the spatio-temporal records: a record saved whole as a
// pretty-printed artifact (through a sibling temporary file that is renamed
// over the target) and loaded from a file that must be UTF-8 text. Only the
// codec's declarations are needed, so a record's light `_json.hpp` suffices.
#include <string>

#include "geo_st/error.hpp"
#include "support/json/artifact.hpp"
#include "support/json/write.hpp"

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

// The sibling of `path` whose last component has its extension (the text
// after its last dot, when that dot is not the first character) replaced by
// `extension`, or `extension` appended after a dot when there is none:
// ("out/c.json", "part") -> "out/c.part", ("run", "json.part") -> "run.json.part".
inline std::string part_sibling_path(const std::string& path, std::string_view extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  std::string out = dot != std::string::npos && dot > name ? path.substr(0, dot + 1) : path + ".";
  out += extension;
  return out;
}

// A whole file of the shard and checkpoint kinds: missing parent folders
// created, the bytes written to a temporary whose name starts with the
// target's sibling of `extension` (a unique suffix follows, so writes of two
// targets with one stem never share it), synced, then renamed over the
// target; a failure removes the temporary and leaves the target as it was.
inline GeoStStatus write_file_atomically(const std::string& path, std::string_view bytes,
                                         std::string_view extension = "part") {
  auto written = json::write_file_atomically(path, bytes, json::AtomicWriteOptions{true, part_sibling_path(path, extension)});
  if (!written) return std::unexpected(GeoStError::io(std::move(written.error())));
  return {};
}

}  // namespace venlora::geo_st
