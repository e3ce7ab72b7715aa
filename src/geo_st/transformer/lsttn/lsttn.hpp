#pragma once
// The long/short fusion (LSTTN) profile's training pieces: the frozen
// masked-subseries encoder outside the tape, its masked pretraining on the
// tape, the supervised objective of one origin and the batched schedule with
// the frozen patch cache, progress lines and a checkpoint after every step.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/transformer/state/state.hpp"
#include "geo_st/transformer/tape/forward.hpp"

namespace venlora::geo_st {

// The frozen encoder's softmax and layer norms go to the device from this
// many values.
inline constexpr std::uint64_t kFrozenEncoderOffload = 16384;
// The frozen patch cache is built up to this many bytes.
inline constexpr std::uint64_t kFrozenCacheBudgetBytes = 536870912;

// [0, c, 2c, ..., r c] in 32 bits, or nothing when an offset does not fit.
std::optional<std::vector<std::uint32_t>> attention_csr_offsets(std::uint64_t rows, std::uint64_t columns);

// Every score row replaced by its softmax at `scale`: on the device as a
// CSR matrix of full rows from 16,384 scores, else on the CPU in f64.
GeoStStatus attention_row_softmax(Rows& scores, double scale, const ComputeBackendSelection* backend);

// Per row (x - mean) / sqrt(var + 1e-5) * gamma + beta, gamma at `offset`
// and beta after it; on the device from 16,384 values.
GeoStResult<Rows> layer_norm_rows(std::span<const double> parameters, std::uint64_t offset, const Rows& rows,
                                  const ComputeBackendSelection* backend);

// Row i is a[i] + b[i] over the shorter of the two rows, as many rows as
// the shorter list.
Rows add_rows(Rows a, const Rows& b);

// Node n's n_patches rows of H encoder outputs over the window (tokens, then
// four post-norm layers), f64, no tape.
GeoStResult<Rows> encode_node_patches(const TrainableGraphTransformerState& state,
                                      std::span<const std::vector<double>> window, std::uint64_t node,
                                      const ComputeBackendSelection* backend);

// Entry p of the window's representations: every node's row p in f32.
void narrow_patch_representations(const std::vector<Rows>& encodings, std::uint64_t p, PatchRepresentations& out);

// Every node of the window on the pool, results in node order, the error of
// the smallest failing node.
GeoStResult<PatchRepresentations> encode_frozen_mst_patches(const TrainableGraphTransformerState& state,
                                                            std::span<const std::vector<double>> window,
                                                            const ComputeBackendSelection* backend);

// The CPU encoding of history rows start .. start + lookback - 1.
PatchRepresentations encode_frozen_window_cpu(const TrainableGraphTransformerState& state, const Rows& history,
                                              std::uint64_t start, std::uint64_t lookback);

struct SampleGradient {
  double loss = 0.0;
  std::vector<double> gradient;
};

// The patches a pretraining step hides: the first min(3(Pc + 1) / 4, Pc - 1)
// of a xorshift64 shuffle seeded by the step counter, ascending.
std::vector<std::uint64_t> pretraining_masked_patches(std::uint64_t steps, std::uint64_t patches);

// The reconstruction loss of one window over the nodes [first, last) on a
// fresh tape, the mean of sqrt(r^2 + 1e-12) over the observed masked values
// with r the normalised residual, and its gradient (the CPU path's chunk).
SampleGradient pretraining_chunk_gradient(const TrainableGraphTransformerState& state,
                                          std::span<const std::vector<double>> window, std::uint64_t first,
                                          std::uint64_t last);

// An estimate of one pretraining chunk's tape nodes (16 nodes a chunk on the
// CPU, 32 on a device) for a window of `lookback` rows.
double estimated_pretraining_nodes(const TrainableGraphTransformerState& state, std::uint64_t lookback,
                                   const ComputeBackendSelection& backend);

// One masked-subseries pretraining step on one window: the total
// reconstruction loss. The state changes only by the optimiser updates, and
// those only in the encoder and decoder blocks: the blocks the step does not
// read keep their values and moments, so the decay cannot wear them down.
GeoStResult<double> masked_subseries_pretraining_step(TrainableGraphTransformerState& state,
                                                      std::span<const std::vector<double>> window,
                                                      double learning_rate, double weight_decay,
                                                      const ComputeBackendSelection& backend);

// What every supervised sample of a fit reads.
struct SupervisedSampleContext {
  std::uint64_t lookback = 0;
  std::span<const std::uint64_t> starts;  // ascending
  const TrainableGraphTransformerState* state = nullptr;
  const Rows* history = nullptr;
  const Rows* targets = nullptr;
  const GraphTemporalFrame* frame = nullptr;
  const std::vector<PatchRepresentations>* cache = nullptr;  // one per start, or none
  const CsrAdjacency* graph = nullptr;
  const Rows* time_of_day = nullptr;
};

// The running total plus the weights of target row first + j.
double horizon_target_weight(const SupervisedSampleContext& c, std::uint64_t first_target_row, double total,
                             std::uint64_t j);

// The weighted smooth absolute error sqrt(r^2 + 1e-12) of one start, r the
// normalised residual, and its gradient, on a tape of its own.
SampleGradient supervised_sample_gradient(const SupervisedSampleContext& c, std::uint64_t start);

// The progress and checkpoint hooks of a schedule; a checkpoint error ends it.
struct LsttnScheduleHooks {
  std::function<void(const std::string&)> progress;
  std::function<GeoStStatus(const TrainableGraphTransformerState&, std::uint64_t pretraining_completed,
                            std::uint64_t supervised_batches_completed)>
      checkpoint;
};

struct LsttnScheduleInputs {
  std::uint64_t lookback = 0;
  std::uint64_t epochs = 0;
  std::uint64_t batch_size = 0;
  std::uint64_t hidden_size = 0;
  double learning_rate = 0.0;
  double weight_decay = 0.0;
  bool pretrain = true;
  bool supervise = true;
  bool local_adaptation = false;
  const Rows* history = nullptr;
  const Rows* owned = nullptr;
  const Rows* time_of_day = nullptr;
  const CsrAdjacency* graph = nullptr;
  const GraphTemporalFrame* frame = nullptr;
  const ComputeBackendSelection* backend = nullptr;
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
};

struct LsttnScheduleResult {
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
  std::uint64_t frozen_cache_values = 0;
};

// Pretraining for a quarter of the epochs over non-overlapping windows,
// then the batched supervised schedule; the state is trained in place.
GeoStResult<LsttnScheduleResult> run_lsttn_schedule(TrainableGraphTransformerState& state,
                                                    const LsttnScheduleInputs& in, const LsttnScheduleHooks& hooks);

// A fresh state's draws in the dense blocks that supervision trains (the
// long-term trend, the short-term branch, the periodic graph convolutions,
// the fusion and the forecast head), weights and biases alike, scaled from
// [-0.04, 0.04) to [-1/sqrt(fan-in), 1/sqrt(fan-in)) of their block.
void scale_lsttn_supervised_draws(TrainableGraphTransformerState& state);

// The layout ranges the supervised updates leave untouched: the encoder and
// pretraining blocks [b0, b8) and [b31, b45).
std::vector<bool> lsttn_frozen_mask(const TrainableGraphTransformerState& state);

// The entries a pretraining step leaves as they are, parameter and both
// moments: everything but the encoder and decoder blocks [b5, b8) and
// [b31, b45) that its reconstruction reads.
std::vector<bool> lsttn_pretraining_untouched_mask(const TrainableGraphTransformerState& state);

// The parameters and moments of the masked entries, to be put back after an
// optimiser step that moves every entry.
class KeptEntries {
 public:
  KeptEntries(const TrainableGraphTransformerState& state, const std::vector<bool>& mask);
  void restore(TrainableGraphTransformerState& state) const;

 private:
  std::vector<std::uint64_t> indices_;
  std::vector<double> values_;  // parameter, first and second moment per index
};

// Adam over the entries outside `frozen` only: parameter and both moments
// of a frozen entry stay as they are.
GeoStStatus apply_adam_update_outside(TrainableGraphTransformerState& state, std::span<const double> gradient,
                                      const std::vector<bool>& frozen, double learning_rate, double weight_decay,
                                      const ComputeBackendSelection& backend);

}  // namespace venlora::geo_st
