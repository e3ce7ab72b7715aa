// The weighted overlay's readers: three payload texts (points, zones,
// weights) separated by line feeds. Any input gives a result or a message;
// a result is compact JSON that reads back, with one row per point.
#include <string>

#include "geo_core/overlay/weighted_overlay.hpp"
#include "harness.hpp"
#include "support/json/reader.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::string_view parts[3] = {"{}", "{}", "{}"};
  for (auto& part : parts) {
    if (text.empty()) break;
    auto end = text.find('\n');
    part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  geo_core::OverlayOptions plain;
  geo_core::OverlayOptions spatial;
  spatial.origin = {{0.5, 0.5}};
  spatial.kernel = "gaussian";
  spatial.distance_alpha = 0.75;
  spatial.precision = 3;
  spatial.include_debug = true;
  for (const auto& options : {plain, spatial}) {
    auto result = geo_core::run_weighted_overlay_texts(parts[0], parts[1], parts[2], options);
    if (!result) continue;
    auto back = json::parse_value_text(*result);
    if (!back) fuzz::broken("overlay result does not read back", *result);
    auto points = json::parse_value_text(parts[0]);
    const json::Value* rows = back->find("features");
    fuzz::check(points && rows && rows->is_array() && rows->size() == points->find("features")->size(),
                "overlay result lacks a row per point", *result);
  }
  return 0;
}
