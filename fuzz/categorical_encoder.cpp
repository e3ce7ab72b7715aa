// Categorical encoder texts: an encoder that reads is written back compactly,
// and that text reads again to the same text.
#include "core/data/categorical_json.hpp"
#include "harness.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto encoder = core::parse_categorical_encoder_text(fuzz::as_text(data, size));
  if (!encoder) return 0;
  std::string text = core::categorical_encoder_compact_json(*encoder);
  auto again = core::parse_categorical_encoder_text(text);
  if (!again) fuzz::broken("written encoder does not read back", again.error().message() + "\n" + text);
  fuzz::check(core::categorical_encoder_compact_json(*again) == text, "encoder text changes on the second write", text);
  return 0;
}
