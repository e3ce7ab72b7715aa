#pragma once
// The JSON forms of the sequence records: the readers of the texts the
// module functions take (exactly one value, then only white space) and the
// compact writers of their results, members in field order.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/forecasting/sequence/records.hpp"
#include "core/forecasting/sequence/results.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {
namespace seq = ::venlora::core::forecasting::sequence;
template <> struct Codec<seq::SequenceRow> : DeclaredCodec<seq::SequenceRow> {};
template <> struct Codec<seq::SequenceSeries> : DeclaredCodec<seq::SequenceSeries> {};
template <> struct Codec<seq::SequenceFrame> : DeclaredCodec<seq::SequenceFrame> {};
template <> struct Codec<seq::ReferenceSignal> : DeclaredCodec<seq::ReferenceSignal> {};
template <> struct Codec<seq::SequenceStateSpaceConfig> : DeclaredCodec<seq::SequenceStateSpaceConfig> {};
template <> struct Codec<seq::ReferencePathConfig> : DeclaredCodec<seq::ReferencePathConfig> {};
template <> struct Codec<seq::SequenceCandidatePrediction> : DeclaredCodec<seq::SequenceCandidatePrediction> {};
template <> struct Codec<seq::SequenceCandidate> : DeclaredCodec<seq::SequenceCandidate> {};
template <> struct Codec<seq::SequenceGroupPrediction> : DeclaredCodec<seq::SequenceGroupPrediction> {};
template <> struct Codec<seq::SequenceOofFold> : DeclaredCodec<seq::SequenceOofFold> {};
template <> struct Codec<seq::SequenceOofCandidateRow> : DeclaredCodec<seq::SequenceOofCandidateRow> {};
template <> struct Codec<seq::SequenceStatePoint> : DeclaredCodec<seq::SequenceStatePoint> {};
template <> struct Codec<seq::SequenceStateSpaceResult> : DeclaredCodec<seq::SequenceStateSpaceResult> {};
template <> struct Codec<seq::ReferencePathPoint> : DeclaredCodec<seq::ReferencePathPoint> {};
template <> struct Codec<seq::ReferencePathResult> : DeclaredCodec<seq::ReferencePathResult> {};
template <> struct Codec<seq::SequenceGroupErrorSummary> : DeclaredCodec<seq::SequenceGroupErrorSummary> {};
extern template struct DeclaredCodec<seq::SequenceRow>;
extern template struct DeclaredCodec<seq::SequenceSeries>;
extern template struct DeclaredCodec<seq::SequenceFrame>;
extern template struct DeclaredCodec<seq::ReferenceSignal>;
extern template struct DeclaredCodec<seq::SequenceStateSpaceConfig>;
extern template struct DeclaredCodec<seq::ReferencePathConfig>;
extern template struct DeclaredCodec<seq::SequenceCandidatePrediction>;
extern template struct DeclaredCodec<seq::SequenceCandidate>;
extern template struct DeclaredCodec<seq::SequenceGroupPrediction>;
extern template struct DeclaredCodec<seq::SequenceOofFold>;
extern template struct DeclaredCodec<seq::SequenceOofCandidateRow>;
extern template struct DeclaredCodec<seq::SequenceStatePoint>;
extern template struct DeclaredCodec<seq::SequenceStateSpaceResult>;
extern template struct DeclaredCodec<seq::ReferencePathPoint>;
extern template struct DeclaredCodec<seq::ReferencePathResult>;
extern template struct DeclaredCodec<seq::SequenceGroupErrorSummary>;
}  // namespace venlora::json

namespace venlora::core::forecasting::sequence {

// Whole texts: one value, then only space, tab, line feed and carriage return.
json::JsonResult<SequenceFrame> parse_sequence_frame(std::string_view text);
json::JsonResult<SequenceSeries> parse_sequence_series(std::string_view text);
json::JsonResult<ReferenceSignal> parse_reference_signal(std::string_view text);
json::JsonResult<SequenceStateSpaceConfig> parse_state_space_config(std::string_view text);
json::JsonResult<ReferencePathConfig> parse_reference_path_config(std::string_view text);
json::JsonResult<std::vector<SequenceCandidate>> parse_sequence_candidates(std::string_view text);
json::JsonResult<std::vector<SequenceCandidatePrediction>> parse_candidate_predictions(std::string_view text);
json::JsonResult<std::vector<SequenceGroupPrediction>> parse_group_predictions(std::string_view text);
json::JsonResult<std::vector<SequenceOofCandidateRow>> parse_oof_candidate_rows(std::string_view text);
json::JsonResult<SequenceOofFold> parse_oof_fold(std::string_view text);
// An object of candidate name to number; a repeated name keeps its last value.
json::JsonResult<std::map<std::string, double>> parse_blend_weights(std::string_view text);

// Compact texts, members in field order, null for absent or non-finite numbers.
std::string write_state_space_result(const SequenceStateSpaceResult& result);
std::string write_reference_path_result(const ReferencePathResult& result);
std::string write_group_error_summaries(const std::map<std::string, SequenceGroupErrorSummary>& groups);
std::string write_oof_candidate_rows(const std::vector<SequenceOofCandidateRow>& rows);

// The generic value of one prediction (so its members come out sorted).
json::Value candidate_prediction_value(const SequenceCandidatePrediction& p);

}  // namespace venlora::core::forecasting::sequence
