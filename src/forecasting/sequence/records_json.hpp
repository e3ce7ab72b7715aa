/*
 * Ties the sequence record types to the shared JSON codec templates and declares the text entry
 * points built around them. In the json namespace, each record gets a Codec that inherits its
 * whole behaviour from DeclaredCodec, and an extern declaration keeps that base from being
 * instantiated again in each including source file. The sequence namespace then declares plain
 * functions, so callers handle text and records without naming a codec. Reading reports failure
 * through JsonResult and writing through CoreResult, so both outcomes must be checked before the
 * value is used.
 */
#pragma once
// The JSON forms of the sequence records: the readers of the texts the
// module functions take (exactly one value, then only white space) and the
// compact writers of their results, members in field order.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/sequence/records.hpp"
#include "forecasting/sequence/results.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {
namespace sequence_records = ::venlora::forecasting::sequence;
// A specialization must be declared before anything uses Codec for that type; a use that came
// first would instantiate the primary template and make the program ill-formed. Keep these lines
// in this header, ahead of any code that reads or writes the records.
template <> struct Codec<sequence_records::SequenceRow> : DeclaredCodec<sequence_records::SequenceRow> {};
template <> struct Codec<sequence_records::SequenceSeries> : DeclaredCodec<sequence_records::SequenceSeries> {};
template <> struct Codec<sequence_records::SequenceFrame> : DeclaredCodec<sequence_records::SequenceFrame> {};
template <> struct Codec<sequence_records::ReferenceSignal> : DeclaredCodec<sequence_records::ReferenceSignal> {};
template <> struct Codec<sequence_records::SequenceStateSpaceConfig> : DeclaredCodec<sequence_records::SequenceStateSpaceConfig> {};
template <> struct Codec<sequence_records::ReferencePathConfig> : DeclaredCodec<sequence_records::ReferencePathConfig> {};
template <> struct Codec<sequence_records::SequenceCandidatePrediction> : DeclaredCodec<sequence_records::SequenceCandidatePrediction> {};
template <> struct Codec<sequence_records::SequenceCandidate> : DeclaredCodec<sequence_records::SequenceCandidate> {};
template <> struct Codec<sequence_records::SequenceGroupPrediction> : DeclaredCodec<sequence_records::SequenceGroupPrediction> {};
template <> struct Codec<sequence_records::SequenceOofFold> : DeclaredCodec<sequence_records::SequenceOofFold> {};
template <> struct Codec<sequence_records::SequenceOofCandidateRow> : DeclaredCodec<sequence_records::SequenceOofCandidateRow> {};
template <> struct Codec<sequence_records::SequenceStatePoint> : DeclaredCodec<sequence_records::SequenceStatePoint> {};
template <> struct Codec<sequence_records::SequenceStateSpaceResult> : DeclaredCodec<sequence_records::SequenceStateSpaceResult> {};
template <> struct Codec<sequence_records::ReferencePathPoint> : DeclaredCodec<sequence_records::ReferencePathPoint> {};
template <> struct Codec<sequence_records::ReferencePathResult> : DeclaredCodec<sequence_records::ReferencePathResult> {};
template <> struct Codec<sequence_records::SequenceGroupErrorSummary> : DeclaredCodec<sequence_records::SequenceGroupErrorSummary> {};
template <> struct Codec<sequence_records::SequenceValidationSummary> : DeclaredCodec<sequence_records::SequenceValidationSummary> {};
template <> struct Codec<sequence_records::SequenceBlendResult> : DeclaredCodec<sequence_records::SequenceBlendResult> {};
// These declarations suppress implicit instantiation of the non-inline members, so one source file
// must hold the matching explicit instantiation definition for each type used. Adding a record
// takes a specialization above, a line here and that definition; without the last, linking can
// fail.
extern template struct DeclaredCodec<sequence_records::SequenceRow>;
extern template struct DeclaredCodec<sequence_records::SequenceSeries>;
extern template struct DeclaredCodec<sequence_records::SequenceFrame>;
extern template struct DeclaredCodec<sequence_records::ReferenceSignal>;
extern template struct DeclaredCodec<sequence_records::SequenceStateSpaceConfig>;
extern template struct DeclaredCodec<sequence_records::ReferencePathConfig>;
extern template struct DeclaredCodec<sequence_records::SequenceCandidatePrediction>;
extern template struct DeclaredCodec<sequence_records::SequenceCandidate>;
extern template struct DeclaredCodec<sequence_records::SequenceGroupPrediction>;
extern template struct DeclaredCodec<sequence_records::SequenceOofFold>;
extern template struct DeclaredCodec<sequence_records::SequenceOofCandidateRow>;
extern template struct DeclaredCodec<sequence_records::SequenceStatePoint>;
extern template struct DeclaredCodec<sequence_records::SequenceStateSpaceResult>;
extern template struct DeclaredCodec<sequence_records::ReferencePathPoint>;
extern template struct DeclaredCodec<sequence_records::ReferencePathResult>;
extern template struct DeclaredCodec<sequence_records::SequenceGroupErrorSummary>;
extern template struct DeclaredCodec<sequence_records::SequenceValidationSummary>;
extern template struct DeclaredCodec<sequence_records::SequenceBlendResult>;
}  // namespace venlora::json

namespace venlora::forecasting::sequence {

// Whole texts: one value, then only space, tab, line feed and carriage return.
json::JsonResult<SequenceFrame> parse_sequence_frame(std::string_view text);
json::JsonResult<SequenceSeries> parse_sequence_series(std::string_view text);
json::JsonResult<ReferenceSignal> parse_reference_signal(std::string_view text);
json::JsonResult<SequenceStateSpaceConfig> parse_state_space_config(std::string_view text);
// Both reference path functions call validate() on the config, the series and the reference before
// computing, so their checks also cover records built without this reader.
json::JsonResult<ReferencePathConfig> parse_reference_path_config(std::string_view text);
// The records own their strings, so the result does not depend on the text staying alive.
json::JsonResult<std::vector<SequenceCandidate>> parse_sequence_candidates(std::string_view text);
// A flat list with no candidate name: each entry carries its own series and row ids, whereas
// parse_sequence_candidates groups such entries under a named candidate.
json::JsonResult<std::vector<SequenceCandidatePrediction>> parse_candidate_predictions(std::string_view text);
json::JsonResult<std::vector<SequenceGroupPrediction>> parse_group_predictions(std::string_view text);
json::JsonResult<std::vector<SequenceOofCandidateRow>> parse_oof_candidate_rows(std::string_view text);
json::JsonResult<SequenceOofFold> parse_oof_fold(std::string_view text);
// An object of candidate name to number; a repeated name keeps its last value.
json::JsonResult<std::map<std::string, double>> parse_blend_weights(std::string_view text);

// Compact texts, members in field order, null for absent or non-finite numbers.
// Inside a cancellable run they stop soon after a stop request, with the
// cancelled error.
CoreResult<std::string> write_state_space_result(const SequenceStateSpaceResult& result);
// The Viterbi costs start at infinity and are replaced only by strictly smaller ones, so a path
// with no finite cost has an infinite score, which is written as null. A consumer must accept null
// there.
CoreResult<std::string> write_reference_path_result(const ReferencePathResult& result);
// The map keeps its keys in character order, not numeric order: "g10" comes before "g2".
CoreResult<std::string> write_group_error_summaries(const std::map<std::string, SequenceGroupErrorSummary>& groups);
CoreResult<std::string> write_oof_candidate_rows(const std::vector<SequenceOofCandidateRow>& rows);
CoreResult<std::string> write_blend_result(const SequenceBlendResult& result);
// The field order of SequenceSeriesSummary matches its key order, so moving or inserting a field
// there changes the written text.
CoreResult<std::string> write_validation_summary(const SequenceValidationSummary& summary);

}  // namespace venlora::forecasting::sequence
