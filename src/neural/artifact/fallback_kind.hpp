#pragma once
// What an embedding table gives for an id it does not hold, by the tag of its
// "strategy" member: the variant's position in kArtifactFallbackTags.
#include <array>
#include <cstddef>
#include <string_view>

#include "support/json/codec.hpp"

namespace venlora::neural {

inline constexpr std::array<std::string_view, 3> kArtifactFallbackTags = {"zero_vector", "global_mean_vector",
                                                                          "parent_cell"};

// Reads the tag from text (a JSON string naming one of the tags exactly).
json::JsonResult<std::size_t> read_artifact_fallback_kind(json::Reader& r);

}  // namespace venlora::neural
