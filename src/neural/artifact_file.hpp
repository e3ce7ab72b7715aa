#pragma once
// The encoder artifacts as files: written whole through a sibling temporary
// file, refused before the file is touched when a member would be written as
// null; read as UTF-8 text through the reader's buffer, skipped members held
// to the nesting budget like the others.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "neural/error.hpp"
#include "support/json/artifact.hpp"

namespace venlora::neural {

// The graph artifacts nest at most 128 levels in the whole document, members
// that a reader does not know included.
inline constexpr json::ReadOptions kArtifactReadOptions{.count_skipped_nesting = true};

inline NeuralError from_artifact_error(json::ArtifactError e) {
  return std::visit(
      [](auto&& v) -> NeuralError {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, json::JsonError>)
          return NeuralError::json(std::move(v));
        else
          return NeuralError::io(std::move(v));
      },
      std::move(e.value));
}

// non_finite names, by its path, the first member that would be written as
// null; such an artifact would not load again, so it is never written, and a
// file read with such a member (a number beyond single precision) is refused
// with the same words, as the model it makes could not be saved.
inline NeuralStatus check_finite_for_saving(const std::optional<std::string>& non_finite) {
  if (non_finite)
    return std::unexpected(NeuralError::json(json::JsonError{
        "artifact member " + *non_finite + " is not finite and cannot be saved: it would not load again", 0, 0}));
  return {};
}

template <class Artifact>
NeuralStatus save_finite_artifact(const Artifact& artifact, const std::string& path,
                                  const std::optional<std::string>& non_finite) {
  VL_TRY(check_finite_for_saving(non_finite));
  auto saved = json::save_artifact(path, artifact, json::Layout::pretty);
  if (!saved) return std::unexpected(from_artifact_error(std::move(saved.error())));
  return {};
}

template <class Artifact>
NeuralResult<Artifact> load_artifact_file(const std::string& path) {
  auto loaded = json::load_artifact<Artifact>(path, {.read = kArtifactReadOptions});
  if (!loaded) return std::unexpected(from_artifact_error(std::move(loaded.error())));
  return std::move(*loaded);
}

}  // namespace venlora::neural
