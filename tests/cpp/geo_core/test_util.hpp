#pragma once
// Shared helpers of the spatial data model tests.
#include <gtest/gtest.h>

#include <string>

#include "geo_core/error.hpp"
#include "geo_core/records/split_manifest.hpp"

namespace venlora::geo_core::testing {

// The display text of a failed result; fails the test when it succeeded.
template <class R>
std::string error_text(const R& result) {
  if (result.has_value()) {
    ADD_FAILURE() << "expected an error";
    return {};
  }
  return result.error().message();
}

inline SplitMetadata metadata(std::uint64_t rows, std::optional<std::uint64_t> seed = std::nullopt) {
  auto m = build_split_metadata("sha256:abc", "EPSG:3857", "1.0", {{"numpy", "2.0"}}, seed, rows);
  EXPECT_TRUE(m.has_value());
  return *m;
}

}  // namespace venlora::geo_core::testing
