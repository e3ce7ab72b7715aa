// Categorical encoder texts: an encoder that reads is written compactly, and
// that text reads again and writes the same text.
#include "artifact_round_trip.hpp"
#include "core/data/categorical_json.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_artifact_round_trip(
      fuzz::as_text(data, size), "encoder", [](std::string_view text) { return core::parse_categorical_encoder_text(text); },
      [](const auto& encoder) { return std::optional(core::categorical_encoder_compact_json(encoder)); });
}
