#pragma once
// Blending candidate sequence forecasts: fixed weights, weights from each
// candidate's validation error, or a constrained non-negative linear blend
// fitted to the validation actuals. Rows are keyed by (series_id, row_id)
// exactly as given and ordered by bytes; weights by candidate name.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/sequence/results.hpp"

namespace venlora::forecasting::sequence {

using RowKey = std::pair<std::string, std::string>;
using RowIndex = std::map<RowKey, double>;
using BlendWeights = std::map<std::string, double>;

CoreResult<RowIndex> index_candidate_predictions(const std::vector<SequenceCandidatePrediction>& predictions);
CoreResult<void> validate_blend_weights(const BlendWeights& weights);
CoreResult<BlendWeights> normalize_blend_weights(const BlendWeights& weights);
CoreResult<BlendWeights> validation_derived_blend_weights(const std::vector<SequenceCandidate>& candidates,
                                                          const std::vector<SequenceCandidatePrediction>& actuals);
CoreResult<BlendWeights> constrained_blend_weights(const std::vector<SequenceCandidate>& candidates,
                                                   const std::vector<SequenceCandidatePrediction>& actuals);
// The plain weighted sum of the candidates, rows in key order.
CoreResult<std::vector<SequenceCandidatePrediction>> blend_sequence_candidates(
    const BlendWeights& weights, const std::vector<SequenceCandidate>& candidates);

// Per group (exact text, byte order): count, rmse and mae.
CoreResult<std::map<std::string, SequenceGroupErrorSummary>> summarize_group_errors(
    const std::vector<SequenceGroupPrediction>& rows);

// Out-of-fold meta-training rows of one fold, checked for leakage and
// alignment, in row order.
CoreResult<std::vector<SequenceOofCandidateRow>> generate_group_oof_candidate_rows(const SequenceOofFold& fold);
CoreResult<void> validate_oof_meta_training_rows(const std::vector<SequenceOofCandidateRow>& rows);

}  // namespace venlora::forecasting::sequence
