// Temporal entity artifacts: every text that reads writes a text that reads
// back to the same record, and a read artifact forecasts a few steps with an
// answer or an error, never a crash, and one whose widths disagree is
// refused; a text that reads as a panel fits.
#include "harness.hpp"
#include "neural/deep/records_json.hpp"
#include "neural/deep/temporal_entity/model.hpp"
#include "neural/deep/widths.hpp"

using namespace venlora;
namespace nd = neural::deep;

constexpr std::uint64_t kFewSteps = 64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  nd::DeepTemporalEntityArtifact artifact;
  if (nd::read_temporal_entity_json(text, artifact)) {
    // Readers refuse numbers beyond the 64-bit range, so all read are finite.
    const std::string written = nd::write_temporal_entity_json(artifact);
    nd::DeepTemporalEntityArtifact again;
    fuzz::check(nd::read_temporal_entity_json(written, again).has_value(), "a temporal artifact reads back", written);
    fuzz::check(again == artifact, "a temporal artifact reads back equal", written);
    if (artifact.backend.selected == "cpu") {
      const bool forecast = nd::predict_temporal_entity(artifact, 3).has_value();
      if (!nd::check_artifact_widths(artifact)) fuzz::check(!forecast, "an artifact of inconsistent widths forecast");
      // Zero steps forecast the stored horizon: a few steps, as a run must
      // stay quick; a long horizon takes time in proportion, by design.
      if (artifact.horizon <= kFewSteps) (void)nd::predict_temporal_entity(artifact, 0);
    }
  }
  if (auto panel = nd::parse_deep_json<nd::FeatureMatrix>(text)) {
    if (auto fitted = nd::fit_temporal_entity_transformer(*panel, 2, 1, "cpu")) (void)nd::predict_temporal_entity(*fitted, 2);
  }
  return 0;
}
