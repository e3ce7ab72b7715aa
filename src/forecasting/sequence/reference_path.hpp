#pragma once
// Placing every row of a series on one point of a reference signal: the
// points are the states of a hidden chain over the rows, a target costs a
// Student-t emission against a point's signal and moves cost their squared
// axis distance. Both models cost O(rows x points^2).
#include "forecasting/error.hpp"
#include "forecasting/sequence/records.hpp"
#include "forecasting/sequence/results.hpp"

namespace venlora::forecasting::sequence {

// The path of least total cost, with a cost on the second difference of the
// axis positions taken through each predecessor's own best predecessor.
CoreResult<ReferencePathResult> reference_path_viterbi(const SequenceSeries& series, const ReferenceSignal& reference,
                                                       const ReferencePathConfig& config);

// The posterior mean of the axis position of every row (forward-backward in
// the log domain); score 0.
CoreResult<ReferencePathResult> reference_path_posterior_mean(const SequenceSeries& series,
                                                              const ReferenceSignal& reference,
                                                              const ReferencePathConfig& config);

}  // namespace venlora::forecasting::sequence
