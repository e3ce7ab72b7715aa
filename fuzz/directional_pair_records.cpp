// Directional pair records: an artifact text that reads writes a text that
// reads back to the same record; options and row lists read the same twice;
// a read artifact scores fixed rows with an answer or an error, never a
// crash or a read past its tables; an artifact whose widths disagree is
// refused whatever the rows, and a row of another width than the fit's
// always.
#include "harness.hpp"
#include "neural/deep/directional_pair/features.hpp"
#include "neural/deep/directional_pair/forecaster.hpp"
#include "neural/deep/directional_pair/records_json.hpp"
#include "neural/deep/widths.hpp"

using namespace venlora;
namespace nd = neural::deep;

namespace {

nd::DirectionalPairRows rows_of(std::size_t width) {
  std::vector<double> features(width);
  for (std::size_t k = 0; k < width; ++k) features[k] = 0.25 * static_cast<double>(k % 7) - 0.5;
  return {{"a", "b", 1700000000, features, std::nullopt}, {"z", "b", std::nullopt, features, 2.0}};
}

void widths_hold(const nd::DeepDirectionalPairArtifact& a) {
  const std::size_t added = nd::pair_expansion_width(a.architecture);
  if (a.feature_means.size() < added || a.feature_means.size() > fuzz::kMaxPredictedFeatures) return;
  const std::size_t width = a.feature_means.size() - added;
  if (!nd::check_artifact_widths(a))
    fuzz::check(!nd::predict_directional_pair_artifact(a, rows_of(width)), "an artifact of inconsistent widths scored");
  fuzz::check(!nd::predict_directional_pair_artifact(a, rows_of(width + 1)), "a row wider than the fit's scored");
  if (width > 0)
    fuzz::check(!nd::predict_directional_pair_artifact(a, rows_of(width - 1)), "a row narrower than the fit's scored");
}

}  // namespace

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
      if (a->hidden_weights.size() <= 256 && a->source_embeddings.size() <= 4096) widths_hold(*a);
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
