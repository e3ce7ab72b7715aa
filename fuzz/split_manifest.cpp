// Split manifests: a manifest that reads is written back, and that text reads
// again to the same text.
#include "geo_core/records/split_manifest.hpp"
#include "harness.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = geo_core::SplitManifest::from_json(fuzz::as_text(data, size));
  if (!manifest) return 0;
  auto text = manifest->to_json();
  if (!text) fuzz::broken("a read manifest cannot be written", text.error().message());
  auto again = geo_core::SplitManifest::from_json(*text);
  if (!again) fuzz::broken("written manifest does not read back", again.error().message() + "\n" + *text);
  auto second = again->to_json();
  fuzz::check(second && *second == *text, "manifest text changes on the second write", *text);
  return 0;
}
