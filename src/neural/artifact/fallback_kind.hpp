#pragma once
// What an embedding table gives for an id it does not hold. Each kind carries
// its JSON tag (the "strategy" text), its code in the checksum stream and the
// expectation text its reader names when a unit kind is given params.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "support/json/codec.hpp"

namespace venlora::neural {

struct ZeroVectorFallback {
  static constexpr std::string_view kJsonTag = "zero_vector";
  static constexpr std::uint8_t kChecksumCode = 0;
  static constexpr std::string_view kUnitExpected = "unit variant ArtifactFallbackKind::ZeroVector";
  bool operator==(const ZeroVectorFallback&) const = default;
};

struct GlobalMeanVectorFallback {
  static constexpr std::string_view kJsonTag = "global_mean_vector";
  static constexpr std::uint8_t kChecksumCode = 1;
  static constexpr std::string_view kUnitExpected = "unit variant ArtifactFallbackKind::GlobalMeanVector";
  bool operator==(const GlobalMeanVectorFallback&) const = default;
};

// The resolution travels with the table (written, read and sealed by the
// checksum); lookups answer unknown ids with the mean vector unless the table
// was given a parent resolver.
struct ParentCellFallback {
  std::uint8_t parent_resolution = 0;
  static constexpr std::string_view kJsonTag = "parent_cell";
  static constexpr std::uint8_t kChecksumCode = 2;
  bool operator==(const ParentCellFallback&) const = default;
};

struct ArtifactFallbackKind {
  std::variant<ZeroVectorFallback, GlobalMeanVectorFallback, ParentCellFallback> value;

  static ArtifactFallbackKind zero_vector() { return {ZeroVectorFallback{}}; }
  static ArtifactFallbackKind global_mean_vector() { return {GlobalMeanVectorFallback{}}; }
  static ArtifactFallbackKind parent_cell(std::uint8_t resolution) { return {ParentCellFallback{resolution}}; }

  std::string_view name() const {
    return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::kJsonTag; }, value);
  }
  std::uint8_t checksum_code() const {
    return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::kChecksumCode; }, value);
  }
  const ParentCellFallback* parent_cell_params() const { return std::get_if<ParentCellFallback>(&value); }

  bool operator==(const ArtifactFallbackKind&) const = default;
};

inline constexpr std::array<std::string_view, 3> kArtifactFallbackTags = {
    ZeroVectorFallback::kJsonTag, GlobalMeanVectorFallback::kJsonTag, ParentCellFallback::kJsonTag};

// Reads the tag from text (a JSON string naming one of the tags exactly).
json::JsonResult<std::size_t> read_artifact_fallback_kind(json::Reader& r);

}  // namespace venlora::neural
