// Directional pair records: an artifact text that reads writes a text that
// reads back to the same record; options and row lists read the same twice;
// a read artifact scores fixed rows with an answer or an error, never a
// crash or a read past its tables.
#include "harness.hpp"
#include "neural/deep/directional_pair/forecaster.hpp"
#include "neural/deep/directional_pair/records_json.hpp"

using namespace venlora;
namespace nd = neural::deep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto a = nd::parse_pair_artifact(text)) {
    // Readers refuse numbers beyond the 64-bit range, so all read are finite.
    const std::string written = nd::write_pair_artifact(*a);
    auto again = nd::parse_pair_artifact(written);
    fuzz::check(again.has_value(), "a directional pair artifact reads back", written);
    fuzz::check(again && nd::write_pair_artifact(*again) == written, "a directional pair artifact reads back", written);
    if (a->backend.selected == "cpu") {
      const nd::DirectionalPairRows rows{{"a", "b", 1700000000, {0.5, -1.0}, std::nullopt},
                                         {"z", "b", std::nullopt, {1.5}, 2.0},
                                         {"a", "a", -5, {}, std::nullopt}};
      (void)nd::predict_directional_pair_artifact(*a, rows);
    }
  }
  auto c1 = nd::parse_pair_config(text);
  auto c2 = nd::parse_pair_config(text);
  fuzz::check(c1.has_value() == c2.has_value() && (!c1 || *c1 == *c2), "pair options read the same twice");
  auto r1 = nd::parse_pair_rows(text);
  auto r2 = nd::parse_pair_rows(text);
  fuzz::check(r1.has_value() == r2.has_value() && (!r1 || *r1 == *r2), "pair rows read the same twice");
  return 0;
}
