// Split manifests: a manifest that reads is written, and that text reads
// again and writes the same text.
#include "artifact_round_trip.hpp"
#include "geo_core/records/split_manifest.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_artifact_round_trip(
      fuzz::as_text(data, size), "manifest", [](std::string_view text) { return geo_core::SplitManifest::from_json(text); },
      [](const geo_core::SplitManifest& m) {
        auto text = m.to_json();
        if (!text) fuzz::broken("a read manifest cannot be written", text.error().message());
        return text;
      });
}
