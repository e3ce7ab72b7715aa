// Deep decision records: every artifact, row list and feature matrix text
// that reads writes a text that reads back to the same record; a read
// artifact scores fixed rows with an answer or an error, never a crash.
#include "harness.hpp"
#include "neural/deep/event_outcome.hpp"
#include "neural/deep/records_json.hpp"
#include "neural/deep/response_curve.hpp"
#include "neural/deep/service_residual.hpp"
#include "neural/deep/widths.hpp"

using namespace venlora;
namespace nd = neural::deep;

namespace {

template <class T>
void round_trip(std::string_view text, const char* what) {
  auto record = nd::parse_deep_json<T>(text);
  if (!record) return;
  // Readers refuse numbers beyond the 64-bit range, so all read are finite.
  const std::string written = nd::write_deep_json(*record);
  auto again = nd::parse_deep_json<T>(written);
  fuzz::check(again.has_value(), what, written);
  fuzz::check(nd::write_deep_json(*again) == written, what, written);
}

// Scores rows of the artifact's own width and one wider: an artifact whose
// widths disagree is refused whatever the rows, and a row of another width
// is refused always, so a prediction never reads past a weight row.
template <class Artifact, class Score>
void widths_hold(std::string_view text, Score&& score, const char* what) {
  auto a = nd::parse_deep_json<Artifact>(text);
  if (!a || a->backend.selected != "cpu") return;
  const std::size_t width = a->feature_means.size();
  if (width == 0 || width > fuzz::kMaxPredictedFeatures || a->hidden_weights.size() > 256) return;
  const bool consistent = nd::check_artifact_widths(*a).has_value();
  if (!consistent) fuzz::check(!score(*a, width), what, "an artifact of inconsistent widths scored");
  fuzz::check(!score(*a, width + 1), what, "a row wider than the artifact scored");
}

std::vector<double> row_of(std::size_t width) {
  std::vector<double> row(width);
  for (std::size_t j = 0; j < width; ++j) row[j] = 0.25 * static_cast<double>(j % 7) - 0.5;
  return row;
}

// Row lists and matrices have no writer of their own: read twice, compare.
template <class T>
void reads_alike(std::string_view text, const char* what) {
  auto a = nd::parse_deep_json<T>(text);
  auto b = nd::parse_deep_json<T>(text);
  fuzz::check(a.has_value() == b.has_value(), what);
  if (a) fuzz::check(*a == *b, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  round_trip<nd::DeepEventArtifact>(text, "an event artifact reads back");
  round_trip<nd::DeepResponseArtifact>(text, "a response artifact reads back");
  round_trip<nd::DeepServiceResidualArtifact>(text, "a service residual artifact reads back");
  reads_alike<nd::FeatureMatrix>(text, "a feature matrix reads the same twice");
  reads_alike<nd::ResponseRows>(text, "response rows read the same twice");
  reads_alike<nd::ServiceResidualRows>(text, "service residual rows read the same twice");
  const nd::FeatureMatrix rows{{0.5, -1.0, 2.0}, {1.5, 0.0, -0.25}};
  if (auto a = nd::parse_deep_json<nd::DeepEventArtifact>(text); a && a->backend.selected == "cpu")
    (void)nd::predict_event_outcome(*a, rows);
  if (auto a = nd::parse_deep_json<nd::DeepServiceResidualArtifact>(text); a && a->backend.selected == "cpu") {
    std::vector<nd::DeepServiceResidualRow> service{{1.0, std::nullopt, rows[0]}, {2.0, 3.0, rows[1]}};
    (void)nd::predict_service_residual(*a, service);
  }
  if (auto a = nd::parse_deep_json<nd::DeepResponseArtifact>(text); a && a->backend.selected == "cpu") {
    std::vector<nd::DeepResponseRow> response{{rows[0], 1.0, std::nullopt, std::nullopt, std::nullopt}};
    (void)nd::predict_response_curve(*a, response);
  }
  widths_hold<nd::DeepEventArtifact>(text, [](const auto& a, std::size_t w) {
    return nd::predict_event_outcome(a, nd::FeatureMatrix{row_of(w)}).has_value();
  }, "event rows are held to the artifact's width");
  widths_hold<nd::DeepServiceResidualArtifact>(text, [](const auto& a, std::size_t w) {
    std::vector<nd::DeepServiceResidualRow> rows{{1.0, std::nullopt, row_of(w)}};
    return nd::predict_service_residual(a, rows).has_value();
  }, "service rows are held to the artifact's width");
  widths_hold<nd::DeepResponseArtifact>(text, [](const auto& a, std::size_t w) {
    std::vector<nd::DeepResponseRow> rows{{row_of(w), 1.0, std::nullopt, std::nullopt, std::nullopt}};
    return nd::predict_response_curve(a, rows).has_value();
  }, "response rows are held to the artifact's width");
  return 0;
}
