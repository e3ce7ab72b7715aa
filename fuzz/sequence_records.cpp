// Sequence inputs: every reader of the sequence texts takes the input; what
// reads is run through its core operation on a small fixed reference, and
// out-of-fold rows are written back and read again to equal rows.
#include "forecasting/sequence/blend.hpp"
#include "forecasting/sequence/records_json.hpp"
#include "forecasting/sequence/reference_path.hpp"
#include "forecasting/sequence/state_space.hpp"
#include "harness.hpp"
#include "support/json/reader.hpp"

using namespace venlora;
namespace seq = forecasting::sequence;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const seq::ReferenceSignal reference{{0.0, 1.0, 2.5, 4.0}, {0.0, 2.0, 1.0, 3.0}};
  if (auto frame = seq::parse_sequence_frame(text)) (void)frame->validate();
  if (auto series = seq::parse_sequence_series(text)) {
    for (const char* method : {"ekf", "rts", "ukf", "continuation"}) {
      auto result = seq::run_sequence_state_space(method, *series, reference, {});
      if (!result) continue;
      // The result's text is written into the room reserved for its points.
      auto text = seq::write_state_space_result(*result);
      if (!text) fuzz::broken("a state-space result was not written", text.error().message());
      auto read = json::parse_value_text(*text);
      if (!read) fuzz::broken("a written state-space result is not JSON", *text);
    }
    (void)seq::reference_path_viterbi(*series, reference, {});
    (void)seq::reference_path_posterior_mean(*series, reference, {});
  }
  if (auto signal = seq::parse_reference_signal(text); signal && signal->validate()) {
    (void)signal->value_at(0.5);
    (void)signal->slope_at(0.5);
  }
  if (auto config = seq::parse_state_space_config(text)) (void)config->validate();
  if (auto config = seq::parse_reference_path_config(text)) (void)config->validate();
  if (auto candidates = seq::parse_sequence_candidates(text)) {
    std::vector<seq::SequenceCandidatePrediction> actuals;
    if (!candidates->empty()) actuals = candidates->front().predictions;
    (void)seq::validation_derived_blend_weights(*candidates, actuals);
    (void)seq::constrained_blend_weights(*candidates, actuals);
    (void)seq::blend_sequence_candidates({{"a", 1.0}}, *candidates);
  }
  if (auto predictions = seq::parse_candidate_predictions(text)) (void)seq::index_candidate_predictions(*predictions);
  if (auto rows = seq::parse_group_predictions(text)) (void)seq::summarize_group_errors(*rows);
  if (auto weights = seq::parse_blend_weights(text)) (void)seq::validate_blend_weights(*weights);
  if (auto fold = seq::parse_oof_fold(text)) (void)seq::generate_group_oof_candidate_rows(*fold);
  if (auto rows = seq::parse_oof_candidate_rows(text)) {
    (void)seq::validate_oof_meta_training_rows(*rows);
    const std::string written = seq::write_oof_candidate_rows(*rows).value();
    auto again = seq::parse_oof_candidate_rows(written);
    if (!again) fuzz::broken("written OOF rows do not read back", again.error().message() + "\n" + written);
    // NaN cannot be read, so read rows compare equal to themselves.
    fuzz::check(*again == *rows, "written OOF rows read back different", written);
  }
  return 0;
}
