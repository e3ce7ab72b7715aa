// The LSTTN profile's training: masked-subseries pretraining on the tape,
// the supervised objective of one origin over the frozen patch states, and
// the batched schedule around them.
#include "geo_st/transformer/lsttn/lsttn.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numeric>
#include <utility>

#include "geo_st/transformer/tape/forward.hpp"
#include "geo_st/transformer/tape/tape.hpp"
#include "geo_st/transformer/training/training.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_st {

namespace {

// What one pass may record; the tapes of a batch's samples share it.
constexpr double kBatchTapeNodes = static_cast<double>(std::uint64_t{1} << 28);

// snprintf cuts the text at 63 characters plus the terminator, so a huge value is shortened and
// does not overrun the buffer.
std::string fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// The tokens of the visible patches, one row of H nodes per patch.
std::vector<NodeList> visible_patch_rows(ActivationTape& tape, const NodeList& params,
                                         const GraphTransformerParameterLayout& layout,
                                         std::span<const std::uint64_t> visible, std::uint64_t node,
                                         std::span<const std::vector<double>> window, std::uint64_t w,
                                         std::uint64_t n_pos, std::uint64_t H, std::uint64_t seed_part) {
  const double root_h = std::sqrt(static_cast<double>(H));
  std::vector<NodeList> rows;
  rows.reserve(visible.size());
  for (std::uint64_t p : visible) {
    NodeList token;
    token.reserve(H);
    for (std::uint64_t h = 0; h < H; ++h) {
      // Block 34 is a dense map from the w values of a patch to H outputs: the weight from value k
      // to output h sits at k * H + h, and the H biases follow the weights. With w = 12 and H =
      // 64, the bias of output h is at offset 768 + h.
      NodeId acc = params[layout.block(34) + w * H + h];
      for (std::uint64_t k = 0; k < w; ++k) {
        const NodeId x = tape.constant(window[p * w + k][node]);
        const NodeId product = tape.mul(params[layout.block(34) + k * H + h], x);
        acc = tape.add(acc, product);
      }
      // The patch number wraps around the position table, so a window with more patches than rows
      // reuses rows: with n_pos = 10, patch 12 takes row 2. The masked rows wrap the same way,
      // which keeps both kinds of token on one set of positions.
      const NodeId t = tape.add(acc, params[layout.block(32) + (p % n_pos) * H + h]);
      const NodeId scale = tape.constant(root_h);
      const NodeId u = tape.mul(t, scale);
      // The draw is indexed by the patch's number in the window, not by its place among the
      // visible ones. As h stays below H, no two elements of a node share an index: with H = 64,
      // patch 2 and h = 5 give 133.
      token.push_back(tape.dropout(u, node ^ seed_part, h + p * H, true, 0.1));
    }
    rows.push_back(std::move(token));
  }
  return rows;
}

// Builds the decoder's input for the hidden patches from the learned vector in block 31 and the
// position row alone. The window is not even a parameter, so the values to be reconstructed cannot
// leak into their own tokens. The node sits in the upper half of the dropout seed, unlike in
// visible_patch_rows.
std::vector<NodeList> masked_patch_rows(ActivationTape& tape, const NodeList& params,
                                        const GraphTransformerParameterLayout& layout,
                                        std::span<const std::uint64_t> masked, std::uint64_t node,
                                        std::uint64_t n_pos, std::uint64_t H, std::uint64_t seed_part,
                                        NodeId scale) {
  std::vector<NodeList> rows;
  rows.reserve(masked.size());
  for (std::uint64_t m : masked) {
    NodeList token;
    token.reserve(H);
    for (std::uint64_t h = 0; h < H; ++h) {
      const NodeId t = tape.add(params[layout.block(31) + h], params[layout.block(32) + (m % n_pos) * H + h]);
      const NodeId d = tape.dropout(t, (node << 32) ^ seed_part, h + m * H, true, 0.1);
      token.push_back(tape.mul(d, scale));
    }
    rows.push_back(std::move(token));
  }
  return rows;
}

// Offsets of encoder layer l, whose blocks hold the four layers back to back. R is one H to H
// dense map with biases, A equals two dense maps H to 4H to H with biases (4H * H + 4H + 4H * H +
// H), and the last block takes 4H per layer. With H = 64, layer 1 starts 4160, 33088 and 256
// entries after layer 0.
ActivationTape::EncoderBases encoder_bases(const GraphTransformerParameterLayout& layout, std::uint64_t H,
                                           std::uint64_t l) {
  const std::uint64_t R = H * (H + 1), A = H * (8 * H + 5);
  return {layout.block(5) + l * R,  layout.block(6) + l * R,  layout.block(7) + l * R,
          layout.block(37) + l * R, layout.block(35) + l * A, layout.block(36) + l * 4 * H};
}

}  // namespace

// Chooses the hidden patches by shuffling all patch numbers with a small generator seeded from the
// step counter, then taking the front of the order. The same counter and patch count give the same
// mask, so a resumed run repeats it without storing it.
std::vector<std::uint64_t> pretraining_masked_patches(std::uint64_t steps, std::uint64_t patches) {
  std::vector<std::uint64_t> order(patches);
  std::iota(order.begin(), order.end(), 0);
  std::uint64_t x = steps ^ 0x9E3779B97F4A7C15ull;
  // Shuffles from the back, swapping entry i with one at or before it. The zero case is split off
  // because patches - 1 is unsigned and would wrap to a huge index.
  for (std::uint64_t i = patches == 0 ? 0 : patches - 1; i >= 1; --i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::swap(order[i], order[x % (i + 1)]);
  }
  // About three quarters are hidden, but at least one patch stays visible. For 8 patches 3 * 9 / 4
  // gives 6; for 2 patches the formula gives 2 and the cap lowers it to 1; a single patch gives 0,
  // so nothing is hidden.
  const std::uint64_t M = patches == 0 ? 0 : std::min(3 * (patches + 1) / 4, patches - 1);
  std::vector<std::uint64_t> masked(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(M));
  // plan_pretraining looks patches up by binary search, which needs ascending order.
  std::sort(masked.begin(), masked.end());
  return masked;
}

namespace {

// What the chunks of one step must agree on: the patch width, the number of position rows, the
// split into hidden and visible patches, and the factor that turns the summed error into a mean.
struct PretrainingPlan {
  std::uint64_t w = 1, n_pos = 1;
  std::vector<std::uint64_t> masked, visible;
  double inverse = 1.0;
};

// Derives the plan from state.steps and the window. A caller that advances the counter between
// chunks has to make the plan once beforehand, or later chunks would get another mask and another
// divisor.
PretrainingPlan plan_pretraining(const TrainableGraphTransformerState& state, std::span<const std::vector<double>> window,
                                 const GraphTransformerParameterLayout& layout) {
  PretrainingPlan plan;
  plan.w = patch_length(state.periodicity);
  const std::uint64_t Pc = window.size() / plan.w;
  plan.masked = pretraining_masked_patches(state.steps, Pc);
  for (std::uint64_t p = 0; p < Pc; ++p)
    if (!std::binary_search(plan.masked.begin(), plan.masked.end(), p)) plan.visible.push_back(p);
  // Block 32 ends where block 33 begins, so their distance divided by the hidden size is the
  // number of position rows. The floor of 1 keeps the modulo in the token builders defined.
  plan.n_pos = std::max<std::uint64_t>(1, (layout.block(33) - layout.block(32)) / state.hidden);
  // Counts the hidden values that hold an observation, over all nodes and not just one chunk.
  // Values within 1e-12 of normalized_zero count as missing, by the same test the loss uses.
  std::uint64_t observed = 0;
  for (std::uint64_t m : plan.masked)
    for (std::uint64_t n = 0; n < state.nodes; ++n)
      for (std::uint64_t k = 0; k < plan.w; ++k)
        if (std::abs(window[m * plan.w + k][n] - state.normalized_zero) > 1e-12) ++observed;
  // Because the divisor covers the whole window, the chunk losses and gradients add up to those of
  // the mean over all observed hidden values. With nothing observed the divisor is 1 and the loss
  // stays 0.
  plan.inverse = 1.0 / static_cast<double>(std::max<std::uint64_t>(observed, 1));
  return plan;
}

// Records the chunk's reconstruction loss on the tape; the loss node.
NodeId record_pretraining_chunk(ActivationTape& tape, const TrainableGraphTransformerState& state,
                                std::span<const std::vector<double>> window, const GraphTransformerParameterLayout& layout,
                                const PretrainingPlan& plan, std::uint64_t first, std::uint64_t last) {
  const std::uint64_t H = state.hidden, w = plan.w;
  const std::uint64_t seed_part = state.steps;
  // The parameters enter the tape once and are shared by all nodes of the chunk, so their
  // gradients gather over the nodes.
  const NodeList params = tape.parameters(state.parameters);
  NodeId loss = tape.constant(0.0);
  const NodeId inv = tape.constant(plan.inverse);
  for (std::uint64_t n = first; n < last; ++n) {
    std::vector<NodeList> rows =
        visible_patch_rows(tape, params, layout, plan.visible, n, window, w, plan.n_pos, H, seed_part);
    // The four encoder layers see the visible patches alone; the hidden ones join at the decoder.
    // The layer number goes into the seed so that the layers draw differently.
    for (std::uint64_t l = 0; l < 4; ++l)
      rows = tape.encode_token_sequence(params, rows, encoder_bases(layout, H, l), H, state.attention_heads,
                                        (n << 16) ^ seed_part ^ l);
    const NodeId root_h = tape.constant(std::sqrt(static_cast<double>(H)));
    std::vector<NodeList> decoder_in;
    decoder_in.reserve(rows.size() + plan.masked.size());
    // Encoder output passes through the dense map of block 38 and is scaled by sqrt(H), the same
    // factor the masked tokens get, before both go into one decoder sequence.
    for (const NodeList& r : rows) {
      NodeList y = tape.dense(params, layout.block(38), H, H, r);
      for (NodeId& v : y) v = tape.mul(v, root_h);
      decoder_in.push_back(std::move(y));
    }
    // Hidden tokens go after the visible ones. The loss below relies on this order when it finds
    // hidden patch i at row visible.size() + i.
    for (NodeList& r : masked_patch_rows(tape, params, layout, plan.masked, n, plan.n_pos, H, seed_part, root_h))
      decoder_in.push_back(std::move(r));
    const ActivationTape::EncoderBases decoder{layout.block(39), layout.block(40), layout.block(41),
                                               layout.block(42), layout.block(43), layout.block(44)};
    const std::vector<NodeList> decoded =
        tape.encode_token_sequence(params, decoder_in, decoder, H, state.attention_heads, (n << 48) ^ seed_part);
    for (std::uint64_t i = 0; i < plan.masked.size(); ++i) {
      const NodeList& row = decoded[plan.visible.size() + i];
      for (std::uint64_t k = 0; k < w; ++k) {
        const double y = window[plan.masked[i] * w + k][n];
        // A missing value adds no nodes to the tape. The test has to match the one in
        // plan_pretraining, or the divisor would count other entries than the sum does.
        if (std::abs(y - state.normalized_zero) <= 1e-12) continue;
        // Block 33 maps the H outputs back to the w values of a patch: the weight from output j to
        // value k is at k * H + j, and the w biases come after the w * H weights.
        NodeId pred = params[layout.block(33) + w * H + k];
        for (std::uint64_t j = 0; j < H; ++j) pred = tape.add(pred, tape.mul(params[layout.block(33) + k * H + j], row[j]));
        // Taken on the normalised residual, so that a fit is the same in
        // any unit of the data (see the supervised loss).
        const NodeId minus_y = tape.constant(-y);
        const NodeId d = tape.add(pred, minus_y);
        // The error is a smoothed absolute value, sqrt(d * d + 1e-12). A plain square root has no
        // finite slope at 0; here a perfect fit costs 1e-6 and has slope 0, while d = 0.5 still
        // costs almost exactly 0.5.
        const NodeId q = tape.mul(d, d);
        const NodeId eps = tape.constant(1e-12);
        const NodeId e = tape.add(q, eps);
        const NodeId t = tape.sqrt(e);
        const NodeId u = tape.mul(inv, t);
        loss = tape.add(loss, u);
      }
    }
  }
  return loss;
}

}  // namespace

// Loss and gradient of the nodes [first, last) without changing the state. The plan is rebuilt
// from the current counter, so results for disjoint node ranges can be summed as long as
// state.steps stays the same between the calls.
SampleGradient pretraining_chunk_gradient(const TrainableGraphTransformerState& state,
                                          std::span<const std::vector<double>> window, std::uint64_t first,
                                          std::uint64_t last) {
  const GraphTransformerParameterLayout layout = state.layout();
  const PretrainingPlan plan = plan_pretraining(state, window, layout);
  ActivationTape tape(false);
  const NodeId loss = record_pretraining_chunk(tape, state, window, layout, plan, first, last);
  return {tape.value(loss), tape.backward(loss, state.parameters.size())};
}

// Estimates the tape size of one chunk so that the step can reserve room before recording. It
// mirrors record_pretraining_chunk, so a change in the layers or tokens recorded there belongs
// here too.
double estimated_pretraining_nodes(const TrainableGraphTransformerState& s, std::uint64_t lookback,
                                   const ComputeBackendSelection& backend) {
  const double P = static_cast<double>(patch_length(s.periodicity)), H = static_cast<double>(s.hidden);
  const double N = static_cast<double>(s.nodes), heads = std::max(1.0, static_cast<double>(s.attention_heads));
  const double patches = std::floor(static_cast<double>(lookback) / P), visible = patches / 4.0 + 1.0;
  // Per node: the encoder over the visible patches, the decoder over all of
  // them; attention is quadratic in the tokens.
  const double layer = 20.0 * H * H + 28.0 * H;
  // Four encoder layers over the visible tokens and one decoder layer over all of them. For 8
  // patches visible is taken as 3, giving 4 * 9 + 64 = 100 token pairs; the mask really leaves 2,
  // so the figure leans high.
  const double attention = (4.0 * visible * visible + patches * patches) * (2.0 * H + 10.0 * heads);
  const double per_node = attention + (4.0 * visible + patches) * layer + patches * H * (2.0 * P + 8.0);
  const double chunk = std::min(N, backend.selected != "cpu" ? 32.0 : 16.0);
  // The node count is doubled as headroom, and the parameters are included because they are
  // recorded on the tape as well.
  return 2.0 * (chunk * per_node + static_cast<double>(s.parameters.size())) + 1024.0;
}

// Trains on one window, in chunks of nodes that bound the tape. On the CPU the chunk gradients are
// summed and applied in a single update; on an accelerator each chunk is an update of its own, so
// 100 nodes make four of them (32, 32, 32 and 4) and move the step counter by four.
GeoStResult<double> masked_subseries_pretraining_step(TrainableGraphTransformerState& state,
                                                      std::span<const std::vector<double>> window,
                                                      double learning_rate, double weight_decay,
                                                      const ComputeBackendSelection& backend) {
  const std::uint64_t L = window.size(), w = patch_length(state.periodicity);
  // Both shape checks come before anything in the state changes, so a refused window leaves the
  // model as it was.
  if (L % w != 0)
    return invalid_frame("LSTTN long-history window length " + std::to_string(L) + " must be divisible by patch width " +
                         std::to_string(w));
  // With a single patch nothing would be hidden and there would be no loss to learn from.
  if (L / w < 2) return invalid_frame("LSTTN masked-subseries pretraining requires at least two patches");
  const GraphTransformerParameterLayout layout = state.layout();
  // The mask and its normaliser come from the counter before the step.
  const PretrainingPlan plan = plan_pretraining(state, window, layout);
  const std::uint64_t N = state.nodes, P = state.parameters.size();
  const bool accelerated = backend.selected != "cpu";
  const std::uint64_t chunk = std::max<std::uint64_t>(1, std::min<std::uint64_t>(accelerated ? 32 : 16, N));
  const std::vector<bool> untouched = lsttn_pretraining_untouched_mask(state);
  // The accumulated gradient is used by the CPU path alone; the accelerated path updates inside
  // the loop and leaves it empty.
  std::vector<double> gradient(accelerated ? 0 : P, 0.0);
  double total = 0.0;
  for (std::uint64_t first = 0; first < N; first += chunk) {
    const std::uint64_t last = std::min(N, first + chunk);
    ActivationTape tape(accelerated);
    // Address space only: pages are touched as the chunk's nodes arrive.
    tape.reserve(static_cast<std::size_t>(std::min(estimated_pretraining_nodes(state, L, backend), kBatchTapeNodes)));
    const NodeId loss = record_pretraining_chunk(tape, state, window, layout, plan, first, last);
    if (accelerated) {
      // The counter moves within the loop here, so the next chunk also records with another
      // dropout seed, while the mask stays that of the plan made above.
      const std::uint64_t k = state.steps + 1;
      // The device's Adam moves every entry (the decay alone would carry the
      // untrained blocks toward 0), so they are put back after each chunk.
      const KeptEntries kept(state, untouched);
      const double value =
          VL_TRY(apply_scalar_graph_training_step(tape, backend, loss, state.parameters, state.first_moment,
                                                  state.second_moment, k, learning_rate, weight_decay));
      kept.restore(state);
      state.steps = k;
      total += value;
      continue;
    }
    // The parameters do not change between chunks on this path, so the sums are the loss and
    // gradient of the whole window at one point.
    total += tape.value(loss);
    const std::vector<double> g = tape.backward(loss, P);
    for (std::uint64_t i = 0; i < P && i < g.size(); ++i) gradient[i] += g[i];
  }
  if (!accelerated) VL_TRY(apply_adam_update_outside(state, gradient, untouched, learning_rate, weight_decay, backend));
  return total;
}

// Adds the weights of the usable targets at horizon j to the running total and returns it; the
// caller passes each result into the next call. Row bounds are not checked here, so the caller
// must ensure that targets, masks and weights reach the last horizon.
double horizon_target_weight(const SupervisedSampleContext& c, std::uint64_t first_target_row, double total,
                             std::uint64_t j) {
  const GraphTemporalFrame& f = *c.frame;
  const std::uint64_t t = first_target_row + j;
  for (std::uint64_t n = 0; n < c.state->nodes; ++n) {
    // An absent mask excludes nothing. Target and imputed masks go by row and node, the owner mask
    // by node alone, and a usable target without a weight table counts as 1.
    bool valid = !(f.target_mask && !(*f.target_mask)[t][n]);
    valid = valid && !(f.imputed_mask && (*f.imputed_mask)[t][n]);
    valid = valid && !(f.owner_mask && !(*f.owner_mask)[n]);
    if (valid) total += f.target_weights ? (*f.target_weights)[t][n] : 1.0;
  }
  return total;
}

// Loss and gradient of one forecast window. It reads the shared state without changing it and
// records on a tape of its own, so the samples of a batch can run in parallel.
SampleGradient supervised_sample_gradient(const SupervisedSampleContext& c, std::uint64_t start) {
  // The binary search needs c.starts in ascending order. The position found is also the index into
  // the cache, so the cache must hold one entry per start in the same order.
  const auto found = std::lower_bound(c.starts.begin(), c.starts.end(), start);
  VL_ASSERT(found != c.starts.end() && *found == start, "supervised start has a frozen MST cache entry");
  const auto position = static_cast<std::size_t>(found - c.starts.begin());
  const TrainableGraphTransformerState& state = *c.state;
  // Inputs are the rows [start, r0) and targets the rows [r0, r1). With start 10, a lookback of 96
  // and 12 horizons, the inputs end at row 105 and the targets are rows 106 to 117.
  const std::uint64_t r0 = start + c.lookback, r1 = r0 + state.horizons;
  const GraphTemporalFrame& f = *c.frame;
  VL_ASSERT(c.history->size() >= r0 && c.targets->size() >= r1, "supervised sample beyond the history");
  VL_ASSERT(!c.time_of_day || c.time_of_day->size() >= r0, "supervised sample beyond the time-of-day rows");
  VL_ASSERT(!f.target_mask || f.target_mask->size() >= r1, "supervised sample beyond the target mask");
  VL_ASSERT(!f.imputed_mask || f.imputed_mask->size() >= r1, "supervised sample beyond the imputed mask");
  VL_ASSERT(!f.target_weights || f.target_weights->size() >= r1, "supervised sample beyond the target weights");

  // Holds the patches when there is no cache. It is declared at function scope because the pointer
  // to its content is used by the forward pass below.
  std::optional<PatchRepresentations> fresh;
  const PatchRepresentations* patches = nullptr;
  if (c.cache) {
    patches = &(*c.cache)[position];
  } else {
    fresh = encode_frozen_window_cpu(state, *c.history, start, c.lookback);
    patches = &*fresh;
  }
  ForwardPassInputs inputs;
  inputs.profile = PaperGraphTransformerProfile::LongShortFusion;
  inputs.window_rows = std::span<const std::vector<double>>(*c.history).subspan(start, c.lookback);
  inputs.graph = c.graph;
  inputs.origin = start;
  inputs.frozen_patch_cache = patches;
  if (c.time_of_day) inputs.time_of_day = std::span<const std::vector<double>>(*c.time_of_day).subspan(start, c.lookback);
  inputs.structure_only = false;
  inputs.training = true;
  ForwardPassOutput pass = record_forward_pass(state, inputs);
  ActivationTape& tape = pass.tape;

  NodeId acc = tape.constant(0.0);
  // Negative zero is the exact neutral element of floating-point addition, so the first weight
  // added is kept bit for bit.
  double total = -0.0;
  for (std::uint64_t j = 0; j < state.horizons; ++j) total = horizon_target_weight(c, r0, total, j);
  // A total below 1 is raised to 1, so a few weakly weighted targets are not magnified: weights
  // summing to 0.4 are divided by 1, not by 0.4. Written as a negation, the test also replaces a
  // total that is not a number.
  if (!(total > 1.0)) total = 1.0;
  const NodeId inverse_total = tape.constant(1.0 / total);
  for (std::uint64_t n = 0; n < state.nodes && n < pass.predictions.size(); ++n) {
    for (std::uint64_t j = 0; j < state.horizons && r0 + j < r1; ++j) {
      const std::uint64_t t = r0 + j;
      // The same three conditions as in horizon_target_weight. They have to stay in step, or the
      // terms summed here and the divisor would cover different targets.
      bool valid = !(f.target_mask && !(*f.target_mask)[t][n]);
      valid = valid && !(f.imputed_mask && (*f.imputed_mask)[t][n]);
      valid = valid && !(f.owner_mask && !(*f.owner_mask)[n]);
      const double w = valid ? (f.target_weights ? (*f.target_weights)[t][n] : 1.0) : 0.0;
      // Leaves before the target is read, so whatever an excluded entry holds cannot reach the
      // loss. If all are excluded, acc stays the constant 0.
      if (w == 0.0) continue;
      const double y = (*c.targets)[t][n];
      const NodeId minus_y = tape.constant(-y);
      // The residual stays normalised: in target units its gradient would
      // scale with the data's unit, and at small units fall to the size of
      // the weight decay and under the 1e-12 smoothing, while the gradient
      // clip would act at a different point in every unit.
      const NodeId residual = tape.add(pass.predictions[n][j], minus_y);
      const NodeId square = tape.mul(residual, residual);
      const NodeId eps = tape.constant(1e-12);
      const NodeId sum = tape.add(square, eps);
      const NodeId absolute = tape.sqrt(sum);
      const NodeId weight = tape.constant(w);
      const NodeId factor = tape.mul(inverse_total, weight);
      const NodeId term = tape.mul(absolute, factor);
      acc = tape.add(acc, term);
    }
  }
  SampleGradient out;
  out.loss = tape.value(acc);
  out.gradient = tape.backward(acc, state.parameters.size());
  return out;
}

namespace {

// One flag per parameter: `inside` on the entries of blocks [first, end) of
// each range, the opposite elsewhere.
std::vector<bool> lsttn_block_mask(const TrainableGraphTransformerState& state,
                                   std::initializer_list<std::pair<std::size_t, std::size_t>> ranges, bool inside) {
  const GraphTransformerParameterLayout layout = state.layout();
  std::vector<bool> mask(state.parameters.size(), !inside);
  for (auto [from, to] : ranges)
    for (std::uint64_t i = layout.block(from); i < layout.entries[to] && i < mask.size(); ++i) mask[i] = inside;
  return mask;
}

}  // namespace

void scale_lsttn_supervised_draws(TrainableGraphTransformerState& state) {
  // Drawn at one width for every block, a node's recent values shrink by
  // about 0.04 sqrt(fan-in / 3) in each dense block between them and the
  // forecast; after the half dozen of them the nodes differ by a millionth
  // of what every node's biases add, so every unit of the fusion opens or
  // closes for all nodes at once and, once all are closed, each node is
  // forecast the head's bias. At the fan-in's scale a block keeps about
  // 1/sqrt(3) of its input.
  const GraphTransformerParameterLayout layout = state.layout();
  // One of the eight layers in block 18: 4H * H + 2H for the taps, 7H * H + H for the graph
  // convolution, H * H + H for the skip map, and 2H for the normalisation, which is left alone.
  const std::uint64_t H = state.hidden, stride = 12 * H * H + 6 * H;
  // Multiplies a run of entries in place, weights and biases alike. Scaling twice would compound,
  // so the function belongs once on a fresh draw. The factor 25 cancels the 0.04 width of the
  // draw: at a fan-in of 192 it is about 1.80, at a fan-in of 2 about 17.7.
  auto scale = [&](std::uint64_t from, std::uint64_t count, std::uint64_t fan_in) {
    const double factor = 25.0 / std::sqrt(static_cast<double>(fan_in));
    for (std::uint64_t i = from; i < from + count && i < state.parameters.size(); ++i) state.parameters[i] *= factor;
  };
  // With no hidden units the fan-ins below would be 0 and the factor infinite.
  if (H == 0) return;
  for (std::uint64_t l = 0; l < 4; ++l) scale(layout.block(17) + l * (3 * H * H + H), 3 * H * H + H, 3 * H);
  const std::uint64_t b18 = layout.block(18);
  // The first 3H entries of block 18 are a map from 2 inputs to H outputs with biases; the eight
  // layers start right after them.
  scale(b18, 3 * H, 2);
  for (std::uint64_t l = 0; l < 8; ++l) {
    const std::uint64_t beta = b18 + 3 * H + l * stride;
    scale(beta, 4 * H * H + 2 * H, 2 * H);                  // filter and gate taps
    scale(beta + 4 * H * H + 2 * H, 7 * H * H + H, 7 * H);  // graph convolution
    scale(beta + 11 * H * H + 3 * H, H * H + H, H);         // skip; the normalisation after it keeps its draw
  }
  scale(b18 + 3 * H + 8 * stride, 2 * (H * H + H), H);
  scale(layout.block(26), 2 * H * (7 * H + 1), 7 * H);
  scale(layout.block(27), 3 * H * H + H, 3 * H);
  scale(layout.block(27) + 3 * H * H + H, H * H + H, H);
  scale(layout.block(27) + 4 * H * H + 2 * H, 2 * H * H + H, 2 * H);
  // The head has H weights and a bias for each horizon.
  scale(layout.block(30), state.horizons * (H + 1), H);
}

// Marks what supervised training must leave as it is: blocks 0 to 7 and 31 to 44. These include
// all blocks that record_pretraining_chunk reads, so patch representations computed before the
// first batch remain usable through all epochs.
std::vector<bool> lsttn_frozen_mask(const TrainableGraphTransformerState& state) {
  return lsttn_block_mask(state, {{0, 8}, {31, 45}}, true);
}

// Marks all but blocks 5 to 7 and 31 to 44, the ones pretraining learns. Blocks 0 to 4 are marked
// in both masks and so move in neither phase.
std::vector<bool> lsttn_pretraining_untouched_mask(const TrainableGraphTransformerState& state) {
  return lsttn_block_mask(state, {{5, 8}, {31, 45}}, false);
}

// Copies the marked entries with both Adam moments, as three consecutive values per index. It has
// to be built before the update whose effect it undoes.
KeptEntries::KeptEntries(const TrainableGraphTransformerState& state, const std::vector<bool>& mask) {
  for (std::uint64_t i = 0; i < mask.size() && i < state.parameters.size(); ++i)
    if (mask[i]) {
      indices_.push_back(i);
      values_.push_back(state.parameters[i]);
      values_.push_back(state.first_moment[i]);
      values_.push_back(state.second_moment[i]);
    }
}

// Writes the triples back by index, so the state must keep the same parameter layout since the
// copy. The moments are put back too, or the entries would carry a trace of the update into later
// ones. The step counter is left as the update set it.
void KeptEntries::restore(TrainableGraphTransformerState& state) const {
  for (std::size_t k = 0; k < indices_.size(); ++k) {
    state.parameters[indices_[k]] = values_[3 * k];
    state.first_moment[indices_[k]] = values_[3 * k + 1];
    state.second_moment[indices_[k]] = values_[3 * k + 2];
  }
}

GeoStStatus apply_adam_update_outside(TrainableGraphTransformerState& state, std::span<const double> gradient,
                                      const std::vector<bool>& frozen, double learning_rate, double weight_decay,
                                      const ComputeBackendSelection& backend) {
  // Every Adam path but the segmented one moves an entry of zero gradient
  // through its moments and the weight decay, so the frozen entries are put
  // back afterwards.
  const KeptEntries kept(state, frozen);
  VL_TRY(apply_adam_update(state, gradient, learning_rate, weight_decay, backend));
  kept.restore(state);
  return {};
}

// Runs pretraining and then supervised training, each as a numbered sequence of steps that can be
// resumed. The counts passed in say how many steps to skip, so the state given must be the one
// saved with those counts.
GeoStResult<LsttnScheduleResult> run_lsttn_schedule(TrainableGraphTransformerState& state,
                                                    const LsttnScheduleInputs& in, const LsttnScheduleHooks& hooks) {
  const Rows& history = *in.history;
  const std::uint64_t T = history.size(), L = in.lookback, Hz = state.horizons, N = state.nodes;
  VL_ASSERT(T > L + Hz && L >= 1, "LSTTN schedule needs more rows than lookback plus horizon");
  LsttnScheduleResult result{in.pretraining_completed, in.supervised_batches_completed, 0};
  auto say = [&](const std::string& line) {
    if (hooks.progress) hooks.progress(line);
  };
  // Called after a count has been advanced, so a saved state and its counts describe the same
  // moment and a resumed run goes on with the next step.
  auto checkpoint = [&]() -> GeoStStatus {
    if (!hooks.checkpoint) return {};
    return hooks.checkpoint(state, result.pretraining_completed, result.supervised_batches_completed);
  };

  if (in.pretrain) {
    std::vector<std::uint64_t> windows;
    // Windows lie side by side from the start; if they do not end at the last row, one more is
    // added flush with it. With 1000 rows and a lookback of 288 the starts are 0, 288, 576 and
    // 712, the last overlapping its neighbour.
    for (std::uint64_t p = 0; p + L <= T; p += L) windows.push_back(p);
    if (windows.back() != T - L) windows.push_back(T - L);
    // Pretraining runs a quarter of the supervised epochs, rounded down but at least one: 80 give
    // 20, and 3 give 1.
    const std::uint64_t W = windows.size(), epochs = std::max<std::uint64_t>(in.epochs / 4, 1), total = epochs * W;
    for (std::uint64_t e = 0; e < epochs; ++e)
      for (std::uint64_t w = 0; w < W; ++w) {
        const std::uint64_t g = e * W + w;
        if (g < result.pretraining_completed) continue;
        // Checked between steps, so a cancelled run stops with the state of the last finished
        // step.
        if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
        VL_TRY(masked_subseries_pretraining_step(state, std::span<const std::vector<double>>(history).subspan(windows[w], L),
                                                 in.learning_rate, in.weight_decay, *in.backend));
        result.pretraining_completed = g + 1;
        say("LSTTN pretrain epoch " + std::to_string(e + 1) + "/" + std::to_string(epochs) + " window " +
            std::to_string(w + 1) + "/" + std::to_string(W) + " (" + std::to_string(g + 1) + "/" +
            std::to_string(total) + ")");
        VL_TRY(checkpoint());
      }
  }
  if (!in.supervise) return result;

  // The number of starts whose inputs and targets both fit. With 1000 rows, a lookback of 288 and
  // 12 horizons there are 701, and the last, 700, has its targets in rows 988 to 999.
  const std::uint64_t S = T - L - Hz + 1;
  std::vector<std::uint64_t> starts(S);
  std::iota(starts.begin(), starts.end(), 0);
  const std::uint64_t patches = L / patch_length(state.periodicity);
  // The product saturates instead of wrapping, so a size too large for 64 bits exceeds the budget
  // and selects the path without a cache.
  const std::uint64_t bytes = memory::saturating_product({patches, S, N, in.hidden_size, 4});
  std::optional<std::vector<PatchRepresentations>> cache;
  if (bytes <= kFrozenCacheBudgetBytes) {
    say("LSTTN caching frozen MST patch representations for " + std::to_string(S) + " supervised windows (" +
        fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MiB)");
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    // All slots exist before the workers start and each writes its own, so no lock is needed. The
    // filling comes after pretraining because the representations depend on the blocks trained
    // there.
    cache.emplace(S);
    parallel::parallel_for(0, S, [&](std::size_t i) { (*cache)[i] = encode_frozen_window_cpu(state, history, starts[i], L); });
    for (const auto& entry : *cache) result.frozen_cache_values += entry.values.size();
  } else {
    say("LSTTN frozen MST cache would require " + fixed(static_cast<double>(bytes) / 1073741824.0, 1) +
        " GiB; using bounded per-window reconstruction");
  }

  SupervisedSampleContext context;
  context.lookback = L;
  context.starts = starts;
  // A pointer, so the samples of each batch see the parameters left by the update before.
  context.state = &state;
  context.history = &history;
  context.targets = in.owned;
  context.frame = in.frame;
  context.cache = cache ? &*cache : nullptr;
  context.graph = in.graph;
  context.time_of_day = in.time_of_day;

  const std::vector<bool> frozen = lsttn_frozen_mask(state);
  std::vector<bool> shared(state.parameters.size(), false);
  if (in.local_adaptation) {
    const GraphTransformerParameterLayout layout = state.layout();
    for (const SharedSegment& s : kSharedSegments)
      for (std::uint64_t i = layout.entries[s.from_entry]; i < layout.entries[s.to_entry] && i < shared.size(); ++i)
        shared[i] = true;
  }
  const std::uint64_t B = in.batch_size;
  VL_ASSERT(B >= 1, "LSTTN batch size must be positive");
  // Every sample of a batch records its own tape, each up to the pass limit;
  // on many cores a whole batch of them at once would take many times what
  // one pass may. The samples recorded at the same time are capped so that
  // their tapes together stay within one pass's limit; each keeps its own
  // slot and the sums run in sample order, so the result is unchanged.
  const double per_sample =
      estimated_pass_nodes(state, PaperGraphTransformerProfile::LongShortFusion, L, in.graph->edge_count());
  // With a batch of 32 and an estimate of 40 million nodes per sample, 6 run at once. The minimum
  // is taken in floating point before the cast, so a very large quotient cannot overflow it, and a
  // sample above the limit by itself still runs alone.
  const std::uint64_t together =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::min(static_cast<double>(B), kBatchTapeNodes / per_sample)));
  // Rounded up, so the last batch may be short: 701 starts in batches of 32 make 22 batches, the
  // last with 29.
  const std::uint64_t batches = (S + B - 1) / B, total = batches * in.epochs;
  const std::uint64_t P = state.parameters.size();
  for (std::uint64_t e = 0; e < in.epochs; ++e) {
    // Counts the thresholds reached by the zero-based epoch and halves the rate for each. A rate
    // of 0.002 holds for epoch 0, is 0.001 for epochs 1 to 17, 0.0005 for 18 to 35, and ends at
    // 0.0000625 from epoch 72 on.
    const int k = (e >= 1) + (e >= 18) + (e >= 36) + (e >= 54) + (e >= 72);
    const double rate = std::pow(0.5, k) * in.learning_rate;
    for (std::uint64_t b = 0; b < batches; ++b) {
      const std::uint64_t g = e * batches + b;
      if (g < result.supervised_batches_completed) continue;
      if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      const std::uint64_t lo = b * B, hi = std::min(S, (b + 1) * B), count = hi - lo;
      std::vector<SampleGradient> samples(count);
      for (std::uint64_t first = 0; first < count; first += together) {
        // Nothing has been applied yet, so cancelling between groups drops the partial batch and
        // leaves the state at the previous one.
        if (first > 0 && cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
        parallel::parallel_for(first, std::min(count, first + together),
                               [&](std::size_t i) { samples[i] = supervised_sample_gradient(context, starts[lo + i]); });
      }
      std::vector<double> gradient(P, 0.0);
      double loss = 0.0;
      for (const SampleGradient& s : samples) {
        for (std::size_t i = 0; i < P && i < s.gradient.size(); ++i) gradient[i] += s.gradient[i];
        loss += s.loss;
      }
      // Divides by the samples really in the batch, so a short last batch yields a mean on the
      // same scale as the others.
      const double inverse = 1.0 / static_cast<double>(count);
      for (double& v : gradient) v *= inverse;
      loss *= inverse;
      // Cleared before the norm is taken, so that these entries do not use up part of the clipping
      // limit.
      for (std::size_t i = 0; i < P; ++i)
        if (frozen[i] || shared[i]) gradient[i] = 0.0;
      double squares = 0.0;
      for (double v : gradient) squares += v * v;
      const double norm = std::sqrt(squares);
      // Scales the whole gradient and so keeps its direction: a norm of 6 halves each entry, and a
      // norm of 3 or less changes nothing.
      if (norm > 3.0)
        for (double& v : gradient) v *= 3.0 / norm;
      VL_TRY(apply_adam_update_outside(state, gradient, frozen, rate, in.weight_decay, *in.backend));
      // Set after the update has succeeded and before the checkpoint, so a failed batch is not
      // counted as done.
      result.supervised_batches_completed = g + 1;
      // The line reads in the data's unit, as the mean absolute error does.
      say("LSTTN supervised epoch " + std::to_string(e + 1) + "/" + std::to_string(in.epochs) + " batch " +
          std::to_string(b + 1) + "/" + std::to_string(batches) + " (" + std::to_string(g + 1) + "/" +
          std::to_string(total) + ") loss=" + fixed(loss * state.target_scale, 8));
      VL_TRY(checkpoint());
    }
  }
  return result;
}

}  // namespace venlora::geo_st
