// The long/short fusion profile: the frozen encoder against a direct
// evaluation of its formulas, its offloads on the fake device, the
// pretraining and supervised objectives against central differences, and
// the schedule's lines, frozen ranges, resume and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "fake_device.hpp"
#include "geo_st/transformer/checkpoint.hpp"
#include "geo_st/transformer/forecaster.hpp"
#include "geo_st/transformer/lsttn/lsttn.hpp"
#include "geo_st/transformer/tape/forward.hpp"
#include "geo_st/transformer/training/training.hpp"
#include "support/parallel.hpp"
#include "transformer_test_util.hpp"

namespace venlora::geo_st {
namespace {

using Profile = PaperGraphTransformerProfile;
using testing::FakeDevice;

using transformer_test::cpu;

// A state whose parameters are spread over [-0.5, 0.5) so that no layer
// saturates.
TrainableGraphTransformerState lsttn_state(std::uint64_t nodes, std::uint64_t hidden, std::uint64_t heads,
                                           std::uint64_t periodicity, std::uint64_t context, std::uint64_t horizons = 2,
                                           std::uint64_t recent = 4) {
  // The helper takes context before recent, while initialize wants recent before context, so the
  // two change places here. Swapping them back would compile without complaint, as both are plain
  // integers.
  TrainableGraphTransformerState s =
      TrainableGraphTransformerState::initialize(nodes, hidden, heads, periodicity, recent, context, horizons, 2, 1);
  // fmod keeps the sign of its dividend, so the values fall on both sides of zero. They depend on
  // the index alone: two states built with the same shape are equal entry for entry, and the
  // comparisons between backends below rely on that.
  for (std::size_t i = 0; i < s.parameters.size(); ++i)
    s.parameters[i] = std::fmod(std::sin(1.0 + 0.37 * static_cast<double>(i)) * 43758.5453, 1.0) * 0.5;
  return s;
}

// A shorter window equals the first rows of a longer one, and nodes differ by both phase and
// offset, so reading the wrong node shows. The phase argument yields targets that differ from the
// history.
Rows window_rows(std::size_t rows, std::size_t nodes, double phase = 0.0) {
  Rows w(rows, std::vector<double>(nodes));
  for (std::size_t t = 0; t < rows; ++t)
    for (std::size_t n = 0; n < nodes; ++n) w[t][n] = std::sin(0.3 * static_cast<double>(t) + n + phase) + 0.1 * n;
  return w;
}

// The encoder written out from its formulas, loop by loop.
Rows reference_encoding(const TrainableGraphTransformerState& s, const Rows& window, std::size_t node) {
  // This recomputes one node's encoding in plain double loops from the parameter layout, sharing
  // only layout() and patch_length() with the encoder it checks. A change of block order or stride
  // in the encoder has to be matched by hand here.
  const auto lay = s.layout();
  const auto& p = s.parameters;
  const std::size_t H = s.hidden, A = s.attention_heads, P = patch_length(s.periodicity);
  // Block 32 holds the position table, H values to a row, so its size divided by H is the number
  // of rows. The integer division on the window drops rows after the last complete patch: 13 rows
  // at P = 2 give 6 patches.
  const std::size_t n_pos = (lay.block(33) - lay.block(32)) / H, n = window.size() / P;
  Rows X(n, std::vector<double>(H));
  for (std::size_t q = 0; q < n; ++q)
    for (std::size_t h = 0; h < H; ++h) {
      // The patch embedding stores its P * H weights first and its H biases after them.
      double acc = p[lay.block(34) + P * H + h];
      for (std::size_t k = 0; k < P; ++k) acc += p[lay.block(34) + k * H + h] * window[q * P + k][node];
      // Positions wrap when there are more patches than rows in the table: with 3 rows, patch 4
      // reads row 1.
      acc += p[lay.block(32) + (q % n_pos) * H + h];
      // The factor is applied after the bias and the position have been added, so it scales all
      // three parts and not just the projected values.
      X[q][h] = std::sqrt(double(H)) * acc;
    }
  // Weights lie row by row over the inputs, followed by one bias per output, so a layer takes din
  // * dout + dout entries. The offsets of the blocks below depend on this shape.
  auto dense = [&](const Rows& in, std::size_t at, std::size_t din, std::size_t dout) {
    Rows out(in.size(), std::vector<double>(dout));
    for (std::size_t r = 0; r < in.size(); ++r)
      for (std::size_t j = 0; j < dout; ++j) {
        double acc = p[at + din * dout + j];
        for (std::size_t k = 0; k < din; ++k) acc += in[r][k] * p[at + k * dout + j];
        out[r][j] = acc;
      }
    return out;
  };
  // Gains come first and biases H entries later, so rows must be H wide. The variance divides by
  // the row length, not by one less, and the 1e-5 inside the root keeps a constant row from
  // dividing by zero.
  auto norm = [&](const Rows& in, std::size_t at) {
    Rows out = in;
    for (auto& row : out) {
      double mean = 0, var = 0;
      for (double v : row) mean += v / double(row.size());
      for (double v : row) var += (v - mean) * (v - mean) / double(row.size());
      for (std::size_t k = 0; k < row.size(); ++k)
        row[k] = (row[k] - mean) / std::sqrt(var + 1e-5) * p[at + k] + p[at + H + k];
    }
    return out;
  };
  for (std::size_t L = 0; L < 4; ++L) {
    // Each of the four layers owns one H by H map with its biases in blocks 5, 6, 7 and 37, so a
    // layer's share starts L * R entries into the block.
    const std::size_t R = H * (H + 1);
    const Rows Q = dense(X, lay.block(5) + L * R, H, H), K = dense(X, lay.block(6) + L * R, H, H),
               V = dense(X, lay.block(7) + L * R, H, H);
    Rows C(n, std::vector<double>(H, 0.0));
    for (std::size_t a = 0; a < A; ++a) {
      // Integer bounds spread units that do not divide evenly: H = 10 and A = 4 give 0, 2, 5, 7,
      // 10. The heads cover every unit once, without gaps or overlap.
      const std::size_t lo = a * H / A, hi = (a + 1) * H / A;
      // With more heads than units some ranges are empty. Going on would divide the scores by the
      // root of a zero width.
      if (hi == lo) continue;
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> w(n);
        double m = -INFINITY, sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
          w[j] = 0;
          for (std::size_t c = lo; c < hi; ++c) w[j] += Q[i][c] * K[j][c];
          // The divisor is the width of this very head, which matters when widths differ: 2 and 3
          // in the uneven case, not a common 2.5.
          w[j] /= std::sqrt(double(hi - lo));
          m = std::max(m, w[j]);
        }
        // Taking off the row's maximum first makes the largest exponential exactly 1, so large
        // scores cannot overflow and the sum is at least 1. The assignment inside the sum leaves
        // the unnormalised weights in w for the next loop.
        for (double& v : w) sum += (v = std::exp(v - m));
        for (std::size_t c = lo; c < hi; ++c)
          for (std::size_t j = 0; j < n; ++j) C[i][c] += w[j] / sum * V[j][c];
      }
    }
    const Rows att = dense(C, lay.block(37) + L * R, H, H);
    Rows r1 = X;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < H; ++k) r1[i][k] += att[i][k];
    // A layer has two normalisations of 2 * H entries each, hence the stride of 4 * H. The first
    // acts on input plus attention, after the addition, and its result is what the feed-forward
    // part both reads and adds to.
    const Rows Y = norm(r1, lay.block(36) + L * 4 * H);
    // The feed-forward part is two maps, H to 4H and back. Together they take 4H*H + 4H + 4H*H + H
    // = H * (8H + 5) entries, which is the layer stride, and the second map begins 4H*H + 4H
    // entries in.
    const std::size_t ff = lay.block(35) + L * H * (8 * H + 5);
    Rows F = dense(Y, ff, H, 4 * H);
    for (auto& row : F)
      for (double& v : row) v = std::max(v, 0.0);
    const Rows F2 = dense(F, ff + 4 * H * H + 4 * H, 4 * H, H);
    Rows r2 = Y;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < H; ++k) r2[i][k] += F2[i][k];
    X = norm(r2, lay.block(36) + L * 4 * H + 2 * H);
  }
  return X;
}

// The size assertions guard the indexing that follows. Being ASSERT_ macros in a helper, they
// leave only the helper, and the calling test carries on.
void expect_close_rows(const Rows& a, const Rows& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (std::size_t k = 0; k < a[i].size(); ++k) EXPECT_NEAR(a[i][k], b[i][k], tol) << i << "," << k;
  }
}

TEST(FrozenEncoder, MatchesTheFormulasForUnevenHeadsAndWrappingPositions) {
  // H = 10 with four heads gives widths 2, 3, 2, 3; periodicity 48 gives
  // patches of 2 rows; a context of 6 gives 3 position rows for 6 patches.
  TrainableGraphTransformerState s = lsttn_state(2, 10, 4, 48, 6);
  // Thirteen rows fill six patches of two and leave row 12 over. That is the row overwritten
  // below, and exact equality then shows that the encoder does not read it.
  Rows w = window_rows(13, 2);
  const Rows got = *encode_node_patches(s, w, 1, nullptr);
  ASSERT_EQ(got.size(), 6u);
  expect_close_rows(got, reference_encoding(s, w, 1), 1e-10);
  w[12][1] = 1e6;  // beyond the last complete patch
  EXPECT_EQ(*encode_node_patches(s, w, 1, nullptr), got);
  // No heads: the attention output is the output projection's biases.
  s.attention_heads = 0;
  expect_close_rows(*encode_node_patches(s, w, 0, nullptr), reference_encoding(s, w, 0), 1e-10);
}

TEST(FrozenEncoder, MoreHeadsThanUnitsAddEmptyHeads) {
  TrainableGraphTransformerState s = lsttn_state(1, 2, 2, 24, 8);
  const Rows w = window_rows(5, 1);
  const Rows two = *encode_node_patches(s, w, 0, nullptr);
  s.attention_heads = 3;  // bounds [0,0), [0,1), [1,2)
  const Rows three = *encode_node_patches(s, w, 0, nullptr);
  // Two heads over two units have the bounds [0,1) and [1,2), which are the non-empty heads here.
  // The result must therefore match bit for bit, and an empty head that was not skipped could show
  // as a NaN.
  EXPECT_EQ(three, two);
  for (const auto& row : three)
    for (double v : row) EXPECT_TRUE(std::isfinite(v));
}

TEST(FrozenEncoder, WindowEncoderNarrowsEveryNodeInNodeOrder) {
  // Periodicity 72: patches of 3 rows, so 10 rows give 3 patches.
  const TrainableGraphTransformerState s = lsttn_state(3, 4, 2, 72, 9);
  const Rows w = window_rows(10, 3);
  const PatchRepresentations r = *encode_frozen_mst_patches(s, w, nullptr);
  EXPECT_EQ(r.patches, 3u);
  EXPECT_EQ(r.values.size(), 3u * 3 * 4);
  for (std::size_t n = 0; n < 3; ++n) {
    const Rows e = *encode_node_patches(s, w, n, nullptr);
    // The encoding is done in double and narrowed once when it is stored, so casting the
    // single-node result to float must reproduce each entry exactly. Rounding at any earlier point
    // would break the equality.
    for (std::size_t p = 0; p < 3; ++p)
      for (std::size_t h = 0; h < 4; ++h) EXPECT_EQ(r.at(p, n, h), static_cast<float>(e[p][h]));
  }
}

TEST(FrozenEncoder, SoftmaxGoesToTheDeviceFrom128Patches) {
  FakeDevice device;
  const ComputeBackendSelection webgpu = device.selection();
  const TrainableGraphTransformerState s = lsttn_state(1, 16, 4, 24, 128);
  for (std::size_t rows : {127u, 128u}) {
    // The counter adds up over calls, so it is cleared before each size.
    device.state->softmax_calls = 0;
    const Rows w = window_rows(rows, 1);
    const Rows on_device = *encode_node_patches(s, w, 0, &webgpu);
    // At 128 patches each of the 4 heads in each of the 4 layers makes one device call, 4 * 4 =
    // 16. At 127 the whole softmax stays on the CPU.
    EXPECT_EQ(device.state->softmax_calls, rows == 128 ? 16 : 0);
    expect_close_rows(on_device, *encode_node_patches(s, w, 0, nullptr), 2e-3);
  }
  // A selection that names the CPU must behave like a null pointer, even at a size that would
  // otherwise go to the device.
  const ComputeBackendSelection named_cpu = cpu();
  const int before = device.state->total_calls();
  (void)encode_node_patches(s, window_rows(128, 1), 0, &named_cpu);
  EXPECT_EQ(device.state->total_calls(), before);
  // A device failure is returned to the caller rather than hidden by a CPU retry, both for a
  // single node and for the window encoder, which has to pass on the error of any of its nodes.
  device.state->fail = true;
  EXPECT_EQ(encode_node_patches(s, window_rows(128, 1), 0, &webgpu).error().message(),
            "invalid compute backend: fake device lost");
  EXPECT_EQ(encode_frozen_mst_patches(lsttn_state(3, 16, 4, 24, 128), window_rows(128, 3), &webgpu).error().message(),
            "invalid compute backend: fake device lost");
}

TEST(FrozenEncoder, RowHelpers) {
  // Three rows of four entries end at 4, 8 and 12. The last offset is rows times columns and must
  // fit 32 bits: 4294967295 is the largest accepted, while 65536 * 65536 = 2^32 is refused
  // although each factor is small.
  EXPECT_EQ(*attention_csr_offsets(3, 4), (std::vector<std::uint32_t>{0, 4, 8, 12}));
  EXPECT_EQ(*attention_csr_offsets(1, 4294967295ull), (std::vector<std::uint32_t>{0, 4294967295u}));
  EXPECT_FALSE(attention_csr_offsets(1, 4294967296ull).has_value());
  EXPECT_FALSE(attention_csr_offsets(65536, 65536).has_value());

  // An exponential sum that is not above 1e-12 (NaN here) is replaced by it.
  Rows scores{{INFINITY, 1.0}, {0.0, std::log(3.0)}, {}};
  ASSERT_TRUE(attention_row_softmax(scores, 1.0, nullptr).has_value());
  // In row 0 the maximum is infinite, so the first entry becomes exp(inf - inf) = NaN and the
  // second exp(-inf) = 0. The NaN sum is replaced before dividing, which leaves the second entry 0
  // instead of turning it into a NaN too.
  EXPECT_TRUE(std::isnan(scores[0][0]));
  EXPECT_EQ(scores[0][1], 0.0);
  // The exponentials of 0 and log 3 stand as 1 to 3, which gives 1/4 and 3/4.
  EXPECT_NEAR(scores[1][0], 0.25, 1e-15);
  EXPECT_NEAR(scores[1][1], 0.75, 1e-15);

  const std::vector<double> params{1.0, 2.0, 3.0, 10.0, 20.0, 30.0};
  // A constant row has zero deviation, so the gains have nothing to scale and the biases come out
  // exactly.
  EXPECT_EQ(*layer_norm_rows(params, 0, Rows{{4.0, 4.0, 4.0}}, nullptr), (Rows{{10.0, 20.0, 30.0}}));
  FakeDevice device;
  const ComputeBackendSelection webgpu = device.selection();
  // No rows means no work: the result is empty and, as the zero call count below confirms, the
  // device is not asked.
  EXPECT_TRUE(layer_norm_rows(params, 0, Rows{}, &webgpu)->empty());
  const Rows y = *layer_norm_rows(params, 0, Rows{{1.0, 2.0, 6.0}}, nullptr);
  // The row 1, 2, 6 has mean 3 and squared deviations 4 + 1 + 9 = 14, divided by the three entries
  // and not by two. Gain 1 and bias 10 then apply to the first entry.
  EXPECT_NEAR(y[0][0], (1.0 - 3.0) / std::sqrt(14.0 / 3.0 + 1e-5) * 1.0 + 10.0, 1e-12);
  EXPECT_EQ(device.state->layer_norm_calls, 0);
  // The first 128 entries serve as gains and the other 128 as biases, all of them 1.
  std::vector<double> wide(256, 1.0);
  Rows many(128, std::vector<double>(128));
  for (std::size_t i = 0; i < 128; ++i)
    for (std::size_t k = 0; k < 128; ++k) many[i][k] = std::sin(double(i * 128 + k));
  expect_close_rows(*layer_norm_rows(wide, 0, many, &webgpu), *layer_norm_rows(wide, 0, many, nullptr), 1e-4);
  EXPECT_EQ(device.state->layer_norm_calls, 1);

  // The sum stops at the shorter operand. Here the third row of the left side has no partner and
  // is dropped, and in the next case so is the fourth column.
  EXPECT_EQ(add_rows(Rows{{1, 2}, {3, 4}, {5, 6}}, Rows{{1, 1}, {1, 1}}), (Rows{{2, 3}, {4, 5}}));
  EXPECT_EQ(add_rows(Rows{{1, 2, 3, 4}}, Rows{{1, 1, 1}}), (Rows{{2, 3, 4}}));
}

TEST(MaskedPretraining, MaskCountsAndDeterminism) {
  for (auto [patches, hidden] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 1}, {4, 3}, {8, 6}}) {
    const auto m = pretraining_masked_patches(7, patches);
    // The expected counts are three quarters of the patches, rounded down: 1.5 becomes 1 for two
    // patches, then 3 of 4 and 6 of 8. Some patches are thus left visible to reconstruct from.
    EXPECT_EQ(m.size(), hidden);
    EXPECT_TRUE(std::is_sorted(m.begin(), m.end()));
    // In a sorted list equal neighbours are the only way to have duplicates, so this check relies
    // on the one before it.
    EXPECT_EQ(std::adjacent_find(m.begin(), m.end()), m.end());
    for (auto p : m) EXPECT_LT(p, patches);
    EXPECT_EQ(pretraining_masked_patches(7, patches), m);
  }
  // The draw follows the step count. Two consecutive counts may happen to give the same mask, so
  // only one difference among the eight pairs is asked for.
  bool differs = false;
  for (std::uint64_t steps = 0; steps < 8; ++steps)
    differs = differs || pretraining_masked_patches(steps, 8) != pretraining_masked_patches(steps + 1, 8);
  EXPECT_TRUE(differs);
}

TEST(MaskedPretraining, RefusesIncompletePatches) {
  // Periodicity 48 makes patches of two rows, so seven rows leave half a patch. Pretraining
  // refuses this, whereas the encoder above simply ignores a tail.
  TrainableGraphTransformerState s = lsttn_state(2, 4, 2, 48, 8);
  EXPECT_EQ(masked_subseries_pretraining_step(s, window_rows(7, 2), 0.01, 0.0, cpu()).error().message(),
            "invalid graph temporal frame: LSTTN long-history window length 7 must be divisible by patch width 2");
  // Periodicity 24 makes patches of one row, so a single row passes the divisibility check and
  // reaches the next one, on the number of patches.
  s = lsttn_state(2, 4, 2, 24, 8);
  EXPECT_EQ(masked_subseries_pretraining_step(s, window_rows(1, 2), 0.01, 0.0, cpu()).error().message(),
            "invalid graph temporal frame: LSTTN masked-subseries pretraining requires at least two patches");
  // A refused call returns before the step count moves, so a later valid call draws the same mask
  // as if nothing had been tried.
  EXPECT_EQ(s.steps, 0u);
}

TEST(MaskedPretraining, NodeChunksOfSixteenOnTheCpuAndThirtyTwoOnTheDevice) {
  const Rows w = window_rows(4, 17);
  TrainableGraphTransformerState s = lsttn_state(17, 4, 2, 24, 4);
  // Both chunk losses are taken at the untouched parameters. On the CPU the step must equal their
  // plain sum exactly, and it counts as one step: the chunks' gradients are gathered before a
  // single Adam update.
  const double first = pretraining_chunk_gradient(s, w, 0, 16).loss;
  const double second = pretraining_chunk_gradient(s, w, 16, 17).loss;
  EXPECT_EQ(*masked_subseries_pretraining_step(s, w, 0.01, 0.0, cpu()), first + second);
  EXPECT_EQ(s.steps, 1u);
  FakeDevice device;
  TrainableGraphTransformerState d = lsttn_state(17, 4, 2, 24, 4);
  EXPECT_NEAR(*masked_subseries_pretraining_step(d, w, 0.01, 0.0, device.selection()), first + second, 1e-4);
  // Seventeen nodes fit in one chunk of 32, hence one call.
  EXPECT_EQ(device.state->scalar_graph_train_calls, 1);
  EXPECT_EQ(d.steps, 1u);
  TrainableGraphTransformerState e = lsttn_state(33, 4, 2, 24, 4);
  ASSERT_TRUE(masked_subseries_pretraining_step(e, window_rows(4, 33), 0.01, 0.0, device.selection()).has_value());
  // The counter carries on from the run above: 1 plus 2 for the chunks of 32 and 1 node. On the
  // device each chunk advances the step count itself, so this one call takes two steps where the
  // CPU would take one.
  EXPECT_EQ(device.state->scalar_graph_train_calls, 3);
  EXPECT_EQ(e.steps, 2u);
}

// A pretraining step moves the encoder and decoder blocks only. Everything
// else keeps its parameter and both moments bit for bit, under weight decay
// and with moments that would carry it on; inside the trained blocks an
// entry the window does not reach (a position row past its patches) still
// takes the decay, except on the segmented path, which skips zero gradients.
TEST(MaskedPretraining, MovesOnlyTheEncoderAndDecoderBlocksOnEveryPath) {
  FakeDevice device;
  struct Case {
    const char* name;
    ComputeBackendSelection backend;
    bool segmented;
    bool unreached_decays;
  };
  for (const Case& c : {Case{"cpu", cpu(), false, true}, Case{"device", device.selection(), false, true},
                        Case{"segmented", cpu(), true, false}}) {
    SCOPED_TRACE(c.name);
    TrainableGraphTransformerState s = lsttn_state(3, 4, 2, 24, 8);  // 8 position rows, a window of 4 patches
    s.first_moment.assign(s.parameters.size(), 0.01);
    s.second_moment.assign(s.parameters.size(), 0.02);
    // This flag alone selects the segmented path; the backend stays the CPU.
    s.shard_phase_active = c.segmented;
    const TrainableGraphTransformerState before = s;
    const double rate = 0.01, decay = 0.1;
    ASSERT_TRUE(masked_subseries_pretraining_step(s, window_rows(4, 3), rate, decay, c.backend).has_value());
    EXPECT_EQ(s.steps, 1u);
    const auto lay = s.layout();
    // Trained entries are blocks 5 to 7 and everything from block 31 to the end. Supervision later
    // has to leave these same entries alone, so the two ranges must be changed together.
    auto trained = [&](std::uint64_t i) {
      return (i >= lay.block(5) && i < lay.block(8)) || (i >= lay.block(31) && i < lay.total());
    };
    std::size_t moved = 0;
    for (std::uint64_t i = 0; i < s.parameters.size(); ++i) {
      if (trained(i)) {
        moved += s.parameters[i] != before.parameters[i];
        continue;
      }
      ASSERT_EQ(s.parameters[i], before.parameters[i]) << i;
      ASSERT_EQ(s.first_moment[i], before.first_moment[i]) << i;
      ASSERT_EQ(s.second_moment[i], before.second_moment[i]) << i;
    }
    // The bar is half the size of blocks 5 to 7, low enough to allow for entries that get no
    // gradient and high enough to fail if the encoder stands still.
    EXPECT_GT(moved, (lay.block(8) - lay.block(5)) / 2);
    // Position row 6 is read by no patch of the window: its gradient is 0.
    const std::uint64_t unreached = lay.block(32) + 6 * s.hidden + 1;
    // Decay enters through the gradient and so passes through both moments. The divisors 0.1 and
    // 0.001 below are the bias corrections 1 - 0.9 and 1 - 0.999 of the first step.
    const double theta = before.parameters[unreached], g = decay * theta;
    const double m = 0.9 * 0.01 + 0.1 * g, v = 0.999 * 0.02 + 0.001 * g * g;
    const double decayed = theta - rate * (m / 0.1) / (std::sqrt(v / 0.001) + 1e-8);
    if (c.unreached_decays) {
      // The device takes its own Adam step in single precision; it moves the
      // entry as well.
      if (c.backend.selected == "cpu") {
        EXPECT_NEAR(s.parameters[unreached], decayed, 1e-15);
      }
      // With g near zero, m / 0.1 is about 0.09 and the root of v / 0.001 about 4.47, so the entry
      // moves by roughly 0.01 * 0.09 / 4.47 = 2e-4. That clears the bar of 1e-4 and shows that the
      // moments alone carry an entry on.
      EXPECT_GT(std::abs(decayed - theta), 1e-4);
      EXPECT_GT(std::abs(s.parameters[unreached] - theta), 1e-4);
    } else {
      EXPECT_EQ(s.parameters[unreached], theta);
    }
  }
  // Only the device case used it; the CPU and segmented cases made no call.
  EXPECT_EQ(device.state->scalar_graph_train_calls, 1);
}

// Central differences of f at the given parameter indices against `grad`.
template <class F>
void expect_state_gradient(TrainableGraphTransformerState s, const std::vector<double>& grad,
                           const std::vector<std::uint64_t>& indices, F f) {
  // The state is taken by value, so the caller's copy stays as it was. f must be deterministic for
  // a given state: a mask drawn anew on each call would swamp a difference taken over 2e-6.
  int nonzero = 0;
  for (std::uint64_t i : indices) {
    const double keep = s.parameters[i], h = 1e-6;
    s.parameters[i] = keep + h;
    const double up = f(s);
    s.parameters[i] = keep - h;
    const double down = f(s);
    // The saved value is put back instead of adding h again, since keep - h + h may round to
    // something else and the error would leak into the later indices.
    s.parameters[i] = keep;
    const double numeric = (up - down) / (2 * h);
    EXPECT_NEAR(grad[i], numeric, 1e-5 + 1e-4 * std::abs(numeric)) << "parameter " << i;
    nonzero += grad[i] != 0.0;
  }
  // A gradient of zeros would agree with any parameter that f does not read. Asking for more than
  // a third of nonzero entries keeps the comparison from passing on such parameters alone.
  EXPECT_GT(nonzero, static_cast<int>(indices.size()) / 3);
}

std::vector<std::uint64_t> sample_blocks(const TrainableGraphTransformerState& s, std::initializer_list<int> blocks,
                                         std::uint64_t per_block) {
  const auto lay = s.layout();
  std::vector<std::uint64_t> out;
  for (int b : blocks) {
    const std::uint64_t lo = lay.block(b), size = lay.block(b + 1) - lo;
    // The prime stride scatters the picks and keeps them distinct unless the block size is a
    // multiple of 7919. A block of 20 entries gives 13, 12, 11. An empty block fails the loop
    // condition before the modulo by zero is reached.
    for (std::uint64_t k = 0; k < per_block && k < size; ++k) out.push_back(lo + (k * 7919 + 13) % size);
  }
  return out;
}

TEST(MaskedPretraining, LossGradientMatchesCentralDifferences) {
  const TrainableGraphTransformerState s = lsttn_state(2, 4, 2, 48, 8);
  const Rows w = window_rows(8, 2);
  const SampleGradient g = pretraining_chunk_gradient(s, w, 0, 2);
  EXPECT_GT(g.loss, 0.0);
  // The reconstruction error is taken on the normalised values: the data's
  // unit changes neither the loss nor its gradient.
  for (double scale : {4e-6, 2.5, 9e5}) {
    TrainableGraphTransformerState t = s;
    t.target_scale = scale;
    const SampleGradient other = pretraining_chunk_gradient(t, w, 0, 2);
    // Equality is exact because the scale must not enter the computation at all; dividing by it
    // and multiplying back would already change the last bits.
    EXPECT_EQ(other.loss, g.loss) << scale;
    EXPECT_EQ(other.gradient, g.gradient) << scale;
  }
  // The sampled blocks are those that pretraining moves, 5 to 7 and 31 onwards. The state passed
  // to f keeps its step count, so both sides of each difference hide the same patches.
  expect_state_gradient(s, g.gradient, sample_blocks(s, {5, 6, 7, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44}, 3),
                  [&](const TrainableGraphTransformerState& t) { return pretraining_chunk_gradient(t, w, 0, 2).loss; });
}

// Each node points to the next and even nodes also to themselves, so rows differ in degree and
// weight. Row 0 holds 1.0 and 0.5, which normalise to 2/3 and 1/3. The graph is directed, so using
// its transpose by mistake would change the results.
CsrAdjacency ring_graph(std::size_t nodes) {
  std::vector<std::uint64_t> indptr{0}, indices;
  std::vector<double> data;
  for (std::size_t i = 0; i < nodes; ++i) {
    indices.push_back((i + 1) % nodes);
    data.push_back(1.0 + 0.5 * i);
    if (i % 2 == 0) {
      indices.push_back(i);
      data.push_back(0.5);
    }
    indptr.push_back(indices.size());
  }
  return CsrAdjacency::validate(indptr, indices, data, nodes)->row_normalized();
}

GraphTemporalFrame lsttn_frame(std::size_t nodes, std::size_t steps, std::uint64_t horizon, std::string frequency) {
  const CsrAdjacency g = ring_graph(nodes);
  std::vector<std::string> ids;
  for (std::size_t n = 0; n < nodes; ++n) ids.push_back("n" + std::to_string(n));
  std::vector<std::int64_t> stamps(steps);
  std::iota(stamps.begin(), stamps.end(), 0);
  Rows target(steps, std::vector<double>(nodes));
  // The values sit near 10 with a swing that grows with the node and a slow drift, so the fit has
  // a mean and a scale to remove and the nodes cannot be confused.
  for (std::size_t t = 0; t < steps; ++t)
    for (std::size_t n = 0; n < nodes; ++n) target[t][n] = 10.0 + std::sin(0.7 * t + n) * (1.0 + n) + 0.05 * t;
  return *GraphTemporalFrame::from_numpy(ids, stamps, target, std::nullopt, g, horizon, std::move(frequency),
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// The weighted sum of a pass's predictions, for gradient checks of the pass.
double prediction_sum(const TrainableGraphTransformerState& s, const Rows& w, const CsrAdjacency& g,
                      const PatchRepresentations* cache, std::vector<double>* gradient) {
  ForwardPassInputs in;
  in.profile = Profile::LongShortFusion;
  in.window_rows = w;
  in.graph = &g;
  // Origin and training flag are fixed so that repeated calls record the same pass, which the
  // central differences depend on.
  in.origin = 3;
  in.frozen_patch_cache = cache;
  in.training = true;
  ForwardPassOutput out = record_forward_pass(s, in);
  NodeId acc = out.tape.constant(0.0);
  // The weights 1 + 0.3n - 0.2j differ for every output, for three nodes and two horizons 1, 0.8,
  // 1.3, 1.1, 1.6 and 1.4. Exchanged nodes or horizons would therefore alter the sum, which equal
  // weights would hide.
  for (std::size_t n = 0; n < out.predictions.size(); ++n)
    for (std::size_t j = 0; j < out.predictions[n].size(); ++j)
      acc = out.tape.add(acc, out.tape.mul(out.predictions[n][j], out.tape.constant(1.0 + 0.3 * n - 0.2 * j)));
  // The backward pass is run only on request; the difference quotients need just the value. The
  // parameter count sizes the gradient, so that its entries line up with the state's.
  if (gradient) *gradient = out.tape.backward(acc, s.parameters.size());
  return out.tape.value(acc);
}

TEST(LongShortFusionPass, GradientsMatchCentralDifferencesWithAndWithoutACache) {
  TrainableGraphTransformerState s = lsttn_state(3, 4, 2, 48, 12, 2, 5);
  s.periodic_short_lag = 1;
  s.steps = 5;
  const CsrAdjacency g = ring_graph(3);
  const Rows w = window_rows(12, 3);
  // The cache is encoded once from the unperturbed state and handed unchanged to both sides of the
  // differences. Encoding it again inside f would bring in a dependence that the recorded gradient
  // leaves out.
  const PatchRepresentations cache = *encode_frozen_mst_patches(s, w, nullptr);
  std::vector<double> with_cache, without;
  prediction_sum(s, w, g, &cache, &with_cache);
  prediction_sum(s, w, g, nullptr, &without);
  const auto lay = s.layout();
  // The cache is constants: no gradient reaches the embedding or the encoder.
  for (std::uint64_t i = 0; i < lay.block(8); ++i) EXPECT_EQ(with_cache[i], 0.0);
  for (std::uint64_t i = lay.block(31); i < lay.total(); ++i) EXPECT_EQ(with_cache[i], 0.0);
  expect_state_gradient(s, with_cache, sample_blocks(s, {17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 30}, 6),
                  [&](const TrainableGraphTransformerState& t) { return prediction_sum(t, w, g, &cache, nullptr); });
  // Without a cache, blocks 0 to 4 and 32 are sampled too: the pass then computes the long history
  // on the tape, so these parameters, constant in the cached case, take part in the gradient.
  expect_state_gradient(s, without, sample_blocks(s, {0, 1, 2, 3, 4, 17, 18, 20, 21, 26, 27, 30, 32}, 4),
                  [&](const TrainableGraphTransformerState& t) { return prediction_sum(t, w, g, nullptr, nullptr); });
}

TEST(LongShortFusionPass, ShortWindowsOnePatchAndNoDropoutInInference) {
  // T = 5 under a recent window of 12: thirteen rows, eight of them zero.
  const TrainableGraphTransformerState s = lsttn_state(2, 4, 2, 24, 5, 2, 12);
  const CsrAdjacency g = ring_graph(2);
  const Rows w = window_rows(5, 2);
  ForwardPassInputs in;
  in.profile = Profile::LongShortFusion;
  in.window_rows = w;
  in.graph = &g;
  // Two separate passes with the training flag left unset must agree bit for bit, so nothing
  // random may enter inference.
  const ForwardPassOutput a = record_forward_pass(s, in);
  const ForwardPassOutput b = record_forward_pass(s, in);
  ASSERT_EQ(a.predictions.size(), 2u);
  for (std::size_t n = 0; n < 2; ++n)
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_TRUE(std::isfinite(a.tape.value(a.predictions[n][j])));
      EXPECT_EQ(a.tape.value(a.predictions[n][j]), b.tape.value(b.predictions[n][j]));
    }
  // A single cached patch: every level keeps one state.
  PatchRepresentations one{1, 2, 4, std::vector<float>(8, 0.25f)};
  // The hand-made cache holds one patch for 2 nodes of 4 units, 1 * 2 * 4 = 8 values.
  in.frozen_patch_cache = &one;
  const ForwardPassOutput c = record_forward_pass(s, in);
  EXPECT_TRUE(std::isfinite(c.tape.value(c.predictions[1][1])));
}

SupervisedSampleContext context_for(const TrainableGraphTransformerState& s, const GraphTemporalFrame& f,
                                    const Rows& history, const Rows& targets, const std::vector<std::uint64_t>& starts,
                                    const CsrAdjacency& g, std::uint64_t lookback) {
  // State, history, targets, frame and graph are kept as pointers, so they must outlive the
  // context. The tests use this: a change to the state or the frame after this call is seen by the
  // next sample without building the context again.
  SupervisedSampleContext c;
  c.lookback = lookback;
  c.starts = starts;
  c.state = &s;
  c.history = &history;
  c.targets = &targets;
  c.frame = &f;
  c.graph = &g;
  return c;
}

TEST(SupervisedSample, WeightedSmoothAbsoluteErrorOfTheNormalisedResidual) {
  TrainableGraphTransformerState s = lsttn_state(3, 4, 2, 24, 6, 2, 4);
  // The data's unit plays no part: the residual is taken as normalised.
  s.target_scale = 2.5;
  GraphTemporalFrame f = lsttn_frame(3, 12, 2, "weekly");
  const CsrAdjacency g = ring_graph(3);
  const Rows history = window_rows(12, 3), targets = window_rows(12, 3, 1.0);
  const std::vector<std::uint64_t> starts{0, 1, 2, 3, 4};
  auto c = context_for(s, f, history, targets, starts, g, 6);

  // The same pass as the sample's, to read its predictions.
  ForwardPassInputs in;
  in.profile = Profile::LongShortFusion;
  in.window_rows = std::span<const std::vector<double>>(history).subspan(2, 6);
  in.graph = &g;
  in.origin = 2;
  // The recorded pass has to repeat the sample's own inputs exactly: rows 2 to 7, origin 2, a
  // cache encoded on the CPU, and training switched on.
  const PatchRepresentations patches = encode_frozen_window_cpu(s, history, 2, 6);
  in.frozen_patch_cache = &patches;
  in.training = true;
  const ForwardPassOutput pass = record_forward_pass(s, in);
  auto expected = [&](auto weight, double total) {
    double loss = 0.0;
    for (std::size_t n = 0; n < 3; ++n)
      for (std::size_t j = 0; j < 2; ++j) {
        // The first target row is start plus lookback, 2 + 6 = 8, and horizon j reads row 8 + j.
        const double r = pass.tape.value(pass.predictions[n][j]) - targets[8 + j][n];
        // The 1e-12 rounds off the kink of the absolute value, so the loss has a derivative at r =
        // 0 too. The price is a floor of 1e-6 per entry.
        loss += weight(8 + j, n) * std::sqrt(r * r + 1e-12) / total;
      }
    return loss;
  };
  const SampleGradient plain = supervised_sample_gradient(c, 2);
  // With no weights or masks each of the 3 * 2 entries counts 1, so the total is 6.
  EXPECT_NEAR(plain.loss, expected([](std::size_t, std::size_t) { return 1.0; }, 6.0), 1e-12);
  // Another scale, tiny or large, gives the same loss and gradient bit for bit.
  for (double scale : {1.0, 3e-6, 7e5}) {
    s.target_scale = scale;
    const SampleGradient other = supervised_sample_gradient(c, 2);
    EXPECT_EQ(other.loss, plain.loss) << scale;
    EXPECT_EQ(other.gradient, plain.gradient) << scale;
  }
  s.target_scale = 2.5;

  // Weights of 0.4 in all: a total of 0.4 * 6 = 2.4; of 0.05: 0.3, raised to 1.
  f.target_weights = Rows(12, std::vector<double>(3, 0.05));
  // Six weights of 0.05 sum to 0.3, and the divisor does not go below 1. A sample with little
  // weight thus stays small instead of being blown up to a full average.
  EXPECT_NEAR(supervised_sample_gradient(c, 2).loss, expected([](std::size_t, std::size_t) { return 0.05; }, 1.0), 1e-12);
  // Imputed cells and nodes that are not owned are left out.
  f.target_weights.reset();
  // Of six entries, node 1 loses both horizons for not being owned and node 0 loses row 9, its
  // second horizon, for being imputed, which leaves a total of 3. The target mask is true
  // everywhere and takes nothing out.
  f.imputed_mask = MaskRows(12, std::vector<bool>(3, false));
  (*f.imputed_mask)[9][0] = true;
  f.target_mask = MaskRows(12, std::vector<bool>(3, true));
  f.owner_mask = std::vector<bool>{true, false, true};
  EXPECT_NEAR(supervised_sample_gradient(c, 2).loss,
              expected([](std::size_t t, std::size_t n) { return n == 1 || (t == 9 && n == 0) ? 0.0 : 1.0; }, 3.0),
              1e-12);
  // All weights zero: no term, zero loss and gradient.
  f.owner_mask = std::vector<bool>{false, false, false};
  // A sample without any weight is a valid case and yields plain zeros, not a division of zero by
  // zero.
  const SampleGradient none = supervised_sample_gradient(c, 2);
  EXPECT_EQ(none.loss, 0.0);
  EXPECT_TRUE(std::all_of(none.gradient.begin(), none.gradient.end(), [](double v) { return v == 0.0; }));

  // A perfect forecast adds 1e-6 per entry and no gradient.
  f.owner_mask.reset();
  f.imputed_mask.reset();
  f.target_mask.reset();
  Rows exact = targets;
  for (std::size_t n = 0; n < 3; ++n)
    for (std::size_t j = 0; j < 2; ++j) exact[8 + j][n] = pass.tape.value(pass.predictions[n][j]);
  // Targets are set to the recorded predictions, so the residual vanishes only if the sample's
  // pass repeats the recorded one bit for bit. The exact zeros asked of the gradient depend on
  // that.
  c.targets = &exact;
  const SampleGradient perfect = supervised_sample_gradient(c, 2);
  EXPECT_NEAR(perfect.loss, 6 * 1e-6 / 6.0, 1e-15);
  EXPECT_TRUE(std::all_of(perfect.gradient.begin(), perfect.gradient.end(), [](double v) { return v == 0.0; }));
}

TEST(SupervisedSample, CacheEntriesAreBitIdenticalToFreshEncodings) {
  const TrainableGraphTransformerState s = lsttn_state(3, 4, 2, 24, 6, 2, 4);
  const GraphTemporalFrame f = lsttn_frame(3, 12, 2, "weekly");
  const CsrAdjacency g = ring_graph(3);
  const Rows history = window_rows(12, 3), targets = window_rows(12, 3, 1.0);
  const std::vector<std::uint64_t> starts{0, 1, 2, 3, 4};
  auto c = context_for(s, f, history, targets, starts, g, 6);
  std::vector<PatchRepresentations> cache;
  // Entries are stored in the order of starts. Here the starts are 0 to 4, so position and start
  // coincide.
  for (auto start : starts) cache.push_back(encode_frozen_window_cpu(s, history, start, 6));
  for (auto start : starts) {
    // With no cache the sample encodes its window itself. Both routes must give equal bits, or the
    // decision to cache would change the fitted model.
    c.cache = nullptr;
    const SampleGradient fresh = supervised_sample_gradient(c, start);
    c.cache = &cache;
    const SampleGradient cached = supervised_sample_gradient(c, start);
    EXPECT_EQ(fresh.loss, cached.loss);
    EXPECT_EQ(fresh.gradient, cached.gradient);
  }
  EXPECT_EQ(cache[3].values, encode_frozen_window_cpu(s, history, 3, 6).values);
}

PaperGraphTransformerConfig lsttn_config() {
  PaperGraphTransformerConfig c;
  c.profile = Profile::LongShortFusion;
  // Periodicity 4 gives patches of one row and a weekly lag of four patches, so six rows are
  // complete and exceed the lag. A lookback of 4 would be refused, as a later test shows.
  c.lookback = 6;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.graph_order = 1;
  c.experts = 2;
  c.periodicity = 4;
  c.recent_window = 4;
  c.epochs = 3;
  c.batch_size = 3;
  c.backend = cpu();
  return c;
}

TEST(LsttnSchedule, LinesFrozenRangesAndResume) {
  // The origins number 16 - 6 - 2 + 1 = 9. Pretraining steps through the rows by full windows and
  // pulls the last one back to start at 10, so that it ends on row 16 instead of being cut short.
  const GraphTemporalFrame f = lsttn_frame(3, 16, 2, "weekly");  // 9 origins, windows 0, 6, 10
  auto model = *PaperGraphTransformerForecaster::create(lsttn_config());
  std::vector<std::string> lines;
  struct Snapshot {
    TrainableGraphTransformerState state;
    std::uint64_t pre, sup;
  };
  std::vector<Snapshot> snapshots;
  GraphTransformerFitHooks hooks;
  hooks.progress = [&](const std::string& l) { lines.push_back(l); };
  hooks.checkpoint = [&](const TrainableGraphTransformerState& s, std::uint64_t pre, std::uint64_t sup) -> GeoStStatus {
    snapshots.push_back({s, pre, sup});
    return {};
  };
  ASSERT_TRUE(model.fit(f, hooks).has_value());
  const std::vector<std::string> head{"LSTTN pretrain epoch 1/1 window 1/3 (1/3)",
                                      "LSTTN pretrain epoch 1/1 window 2/3 (2/3)",
                                      "LSTTN pretrain epoch 1/1 window 3/3 (3/3)",
                                      "LSTTN caching frozen MST patch representations for 9 supervised windows (0.0 MiB)"};
  // Three pretraining windows and the cache line are followed by nine batches: 9 origins in
  // batches of 3 over 3 epochs.
  ASSERT_EQ(lines.size(), 4u + 9);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), head);
  EXPECT_EQ(lines[4].rfind("LSTTN supervised epoch 1/3 batch 1/3 (1/9) loss=", 0), 0u) << lines[4];
  EXPECT_EQ(lines[12].rfind("LSTTN supervised epoch 3/3 batch 3/3 (9/9) loss=", 0), 0u) << lines[12];
  // There is one checkpoint per training step, 3 + 9, and none for the cache line. Index 2 is thus
  // the end of pretraining and index 7 the fifth batch.
  ASSERT_EQ(snapshots.size(), 12u);
  EXPECT_EQ(snapshots[2].pre, 3u);
  EXPECT_EQ(snapshots[2].sup, 0u);
  EXPECT_EQ(snapshots[7].sup, 5u);
  // Four bytes for each float, times 6 patches, 9 windows, 3 nodes and 4 units, is 2592 bytes.
  EXPECT_EQ(model.fit_frozen_patch_cache_bytes, 4u * 6 * 9 * 3 * 4);
  EXPECT_EQ(model.fit_activation_tape_bytes, 3u * 6 * 3 * 4 * 16);

  // Supervision leaves the pretrained ranges exactly where pretraining left
  // them, parameters and both moments.
  const TrainableGraphTransformerState& pretrained = snapshots[2].state;
  const TrainableGraphTransformerState& fitted = *model.trainable_state;
  const std::vector<bool> frozen = lsttn_frozen_mask(fitted);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < frozen.size(); ++i) {
    if (frozen[i]) {
      // Comparing the moments as well catches an update that leaves a parameter alone but lets its
      // Adam averages decay, which would only show in later training.
      EXPECT_EQ(fitted.parameters[i], pretrained.parameters[i]) << i;
      EXPECT_EQ(fitted.first_moment[i], pretrained.first_moment[i]) << i;
      EXPECT_EQ(fitted.second_moment[i], pretrained.second_moment[i]) << i;
    } else {
      moved += fitted.parameters[i] != pretrained.parameters[i];
    }
  }
  EXPECT_GT(moved, 0u);

  // A run resumed from the checkpoint after batch 5 ends where the whole run did.
  for (std::size_t k : {1u, 7u}) {
    // Index 1 stops inside pretraining, after window 2, and index 7 inside the second epoch, so
    // neither resumes at a tidy boundary. Equal parameters at the end require the batch order to
    // follow from the counters alone.
    auto resumed = *PaperGraphTransformerForecaster::create(lsttn_config());
    GraphTransformerFitHooks again;
    std::vector<std::string> more;
    again.progress = [&](const std::string& l) { more.push_back(l); };
    again.start_state = snapshots[k].state;
    again.pretraining_completed = snapshots[k].pre;
    again.supervised_batches_completed = snapshots[k].sup;
    ASSERT_TRUE(resumed.fit(f, again).has_value());
    EXPECT_EQ(resumed.trainable_state->parameters, fitted.parameters);
    EXPECT_EQ(resumed.trainable_state->first_moment, fitted.first_moment);
    EXPECT_EQ(resumed.trainable_state->second_moment, fitted.second_moment);
    EXPECT_EQ(resumed.trainable_state->steps, fitted.steps);
    // From index 1 there remain one window, the cache line and nine batches, 13 - 2 = 11. From
    // index 7 four batches remain, but the cache is not part of the checkpoint and is built again
    // with its line, so 13 - 8 = 5.
    EXPECT_EQ(more.size(), lines.size() - (k + 1));
    EXPECT_EQ(more.back(), lines.back());
  }
  EXPECT_EQ(*model.predict(3), *model.predict(3));
}

TEST(LsttnSchedule, AdamOutsideTheFrozenRangesLeavesThemExactly) {
  FakeDevice device;
  TrainableGraphTransformerState s = lsttn_state(40, 16, 4, 24, 12);
  // Smaller states do not take the accelerated update, and the device count below would then have
  // nothing to show.
  ASSERT_GE(s.parameters.size(), kAcceleratedAdamParameters);
  s.first_moment.assign(s.parameters.size(), 0.01);
  s.second_moment.assign(s.parameters.size(), 0.02);
  const TrainableGraphTransformerState before = s;
  const std::vector<bool> frozen = lsttn_frozen_mask(s);
  std::vector<double> gradient(s.parameters.size(), 0.0);
  // Frozen entries get a zero gradient, yet with nonzero moments and a decay of 0.1 an ordinary
  // Adam step would still move them. Only leaving them out of the update keeps them in place.
  for (std::size_t i = 0; i < gradient.size(); ++i)
    if (!frozen[i]) gradient[i] = 0.1;
  // Both updates act on the same state, one after the other, so the step count ends at 2 while the
  // frozen entries still equal the state from before either.
  for (const ComputeBackendSelection& b : {cpu(), device.selection()}) {
    ASSERT_TRUE(apply_adam_update_outside(s, gradient, frozen, 0.01, 0.1, b).has_value());
    for (std::size_t i = 0; i < frozen.size(); ++i)
      if (frozen[i]) {
        ASSERT_EQ(s.parameters[i], before.parameters[i]);
        ASSERT_EQ(s.first_moment[i], before.first_moment[i]);
        ASSERT_EQ(s.second_moment[i], before.second_moment[i]);
      }
  }
  EXPECT_EQ(device.state->adamw_calls, 1);
  EXPECT_EQ(s.steps, 2u);
  const auto lay = s.layout();
  EXPECT_TRUE(frozen[lay.block(7)] && frozen[lay.block(31)] && frozen[lay.total() - 1]);
  EXPECT_FALSE(frozen[lay.block(8)] || frozen[lay.block(30)]);
}

TEST(LsttnSchedule, SameFitOnOneAndEightThreads) {
  const GraphTemporalFrame f = lsttn_frame(5, 18, 2, "weekly");
  auto fit_on = [&](std::size_t threads) {
    auto model = *PaperGraphTransformerForecaster::create(lsttn_config());
    GraphTransformerFitHooks hooks;
    parallel::Pool pool(threads);
    // The fit runs inside the pool, which sets the thread count for the work within it. Eleven
    // origins in batches of three leave a last batch of two, so an uneven share is covered as
    // well.
    EXPECT_TRUE(pool.run([&] { return model.fit(f, hooks); }).has_value());
    return model;
  };
  const auto one = fit_on(1), eight = fit_on(8);
  // Exact equality demands that the samples' gradients be added in an order that does not depend
  // on which thread finishes first, because floating-point addition is not associative.
  EXPECT_EQ(one.trainable_state->parameters, eight.trainable_state->parameters);
  EXPECT_EQ(one.trainable_state->second_moment, eight.trainable_state->second_moment);
  parallel::Pool pool(8);
  EXPECT_EQ(*one.predict(4), pool.run([&] { return *eight.predict(4); }));
}

TEST(LsttnSchedule, FitChecksThePatchGeometryFirst) {
  struct Case {
    std::uint64_t lookback, periodicity;
    const char* frequency;
    bool accepted;
  };
  // The lookback must be a whole number of patches and more than the lag. At width 12, 2028 is 169
  // patches against a lag of 168, 2016 is just 168, and 2030 is not a multiple. Weekly at width 2
  // has a lag of 26, so 54 rows, 27 patches, pass; the frequency name is matched whatever its
  // case.
  for (const Case& c : {Case{168, 24, "daily", false}, Case{169, 24, "daily", true}, Case{2028, 288, "5min", true},
                        Case{2016, 288, "5min", false}, Case{2030, 288, "5min", false}, Case{54, 52, "Weekly", true},
                        Case{52, 52, "Weekly", false}, Case{55, 52, "WEEKLY", false}}) {
    const auto refused = lsttn_patch_geometry_error(c.lookback, c.periodicity, c.frequency);
    EXPECT_EQ(!refused.has_value(), c.accepted) << c.lookback;
  }
  EXPECT_EQ(*lsttn_patch_geometry_error(2030, 288, "hourly"),
            "LSTTN lookback must contain complete patches and exceed its seasonal lag: lookback=2030, patch_width=12, "
            "seasonal_lag_patches=168");
  auto c = lsttn_config();
  c.lookback = 4;
  auto model = *PaperGraphTransformerForecaster::create(c);
  // The frame's 4 rows are also too few for a lookback of 4 and a horizon of 2. The geometry
  // message must come first, since it names the setting to change.
  EXPECT_EQ(model.fit(lsttn_frame(3, 4, 2, "weekly")).error().message(),
            "invalid graph temporal frame: LSTTN lookback must contain complete patches and exceed its seasonal lag: "
            "lookback=4, patch_width=1, seasonal_lag_patches=4");
}

TEST(LsttnRollout, EvaluatesTheTapeOnTheDevice) {
  FakeDevice device;
  auto c = lsttn_config();
  auto model = *PaperGraphTransformerForecaster::create(c);
  GraphTransformerFitHooks quiet;
  ASSERT_TRUE(model.fit(lsttn_frame(3, 16, 2, "weekly"), quiet).has_value());
  const Rows on_cpu = *model.predict(3);
  // Only the backend is exchanged after the fit, so both forecasts come from the same parameters
  // and differ by the device's arithmetic alone.
  model.config.backend = device.selection();
  const Rows on_device = *model.predict(3);
  // Three rows at two horizons per pass take two passes, the second one fed with the output of the
  // first.
  EXPECT_EQ(device.state->scalar_graph_calls, 2);
  expect_close_rows(on_device, on_cpu, 1e-3);
  device.state->fail = true;
  EXPECT_EQ(model.predict(1).error().message(), "invalid compute backend: fake device lost");
}


TEST(LsttnRollout, FeedsTheTimeOfDayForwardModuloOne) {
  auto model = *PaperGraphTransformerForecaster::create(lsttn_config());
  GraphTemporalFrame f = lsttn_frame(3, 16, 2, "weekly");
  f.covariates = std::vector<Rows>(16, Rows(3, std::vector<double>{0.0, 0.0}));
  // The phase advances by 0.25 a row and is shifted by 0.1 per node, wrapped to stay below 1. The
  // role names, not the column order, tell the model that column 1 is the time of day.
  for (std::size_t t = 0; t < 16; ++t)
    for (std::size_t n = 0; n < 3; ++n) (*f.covariates)[t][n][1] = std::fmod(0.2 + 0.25 * t + 0.1 * n, 1.0);
  f.covariate_roles = std::vector<std::string>{"day_of_week", "time_of_day"};
  GraphTransformerFitHooks quiet;
  ASSERT_TRUE(model.fit(f, quiet).has_value());
  EXPECT_EQ((*model.history_time_features)[3][2], (*f.covariates)[3][2][1]);
  (*model.history_time_features).back() = {0.95, 0.5, 0.0};
  // Two passes of two rows: the second sees the phases advanced by 1/4.
  Rows history = model.history, features = *model.history_time_features;
  const auto& s = *model.trainable_state;
  // The loop rebuilds predict by hand: each pass reads the last 6 rows, and its 2 forecast rows
  // and their phases are appended before the next begins. The window therefore starts at row 10
  // and then at row 12.
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint64_t start = history.size() - 6;
    const Rows rows = *rollout_forecast(s, Profile::LongShortFusion, std::span(history).subspan(start, 6),
                                        *model.adjacency, start, cpu(), std::span<const std::vector<double>>(features).subspan(start, 6));
    for (const auto& r : rows) {
      history.push_back(r);
      std::vector<double> next = features.back();
      for (double& x : next) x = std::fmod(x + 0.25, 1.0);
      features.push_back(next);
    }
  }
  EXPECT_NEAR(features[16][0], 0.2, 1e-15);  // 0.95 + 0.25 wraps to 0.2, not 1.2
  const Rows forecast = *model.predict(4);
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t n = 0; n < 3; ++n)
      EXPECT_EQ(forecast[k][n], history[16 + k][n] * model.target_scale + model.target_mean);
}


// A file that cannot be opened yields an empty string, so a missing checkpoint shows up as a parse
// failure in the caller.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LsttnCheckpoints, EveryStepIsCheckpointedAndAKilledFitResumesToTheSameModel) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that go on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("venlora_lsttn_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Nothing in the test creates the directory "sub", so the fit has to make the missing parents
  // before it writes.
  const std::string path = (dir / "sub" / "run.json").string();
  const GraphTemporalFrame f = lsttn_frame(3, 16, 2, "weekly");
  GraphTransformerFitHooks quiet;

  auto whole = *PaperGraphTransformerForecaster::create(lsttn_config());
  ASSERT_TRUE(whole.fit(f, quiet).has_value());
  const std::string expected = *whole.to_json();

  // The file after every step holds that step's counters, not complete.
  auto killed = *PaperGraphTransformerForecaster::create(lsttn_config());
  GraphTransformerFitHooks stop = quiet;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  stop.checkpoint = [&](const TrainableGraphTransformerState&, std::uint64_t pre, std::uint64_t sup) -> GeoStStatus {
    // Reading the file from within the hook proves the order: the checkpoint is on disk before the
    // hook runs, so a stop requested by the hook loses no finished step.
    const auto on_disk = *parse_lsttn_checkpoint(file_text(path));
    EXPECT_FALSE(on_disk.complete);
    EXPECT_EQ(on_disk.pretraining_completed, pre);
    EXPECT_EQ(on_disk.supervised_batches_completed, sup);
    seen.emplace_back(pre, sup);
    if (sup == 4) return invalid_frame("killed");
    return {};
  };
  EXPECT_EQ(killed.fit(f, path, nullptr, stop).error().message(), "invalid graph temporal frame: killed");
  EXPECT_FALSE(killed.is_fitted());
  // Three pretraining steps and four batches were seen, the last being the one that returned the
  // error.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[2], (std::pair<std::uint64_t, std::uint64_t>{3, 0}));

  std::vector<std::string> lines;
  GraphTransformerFitHooks resume;
  resume.progress = [&](const std::string& l) { lines.push_back(l); };
  auto again = *PaperGraphTransformerForecaster::create(lsttn_config());
  // No start state is passed in; the progress is taken from the file alone. The serialised model
  // must then equal the one from the uninterrupted fit character for character.
  ASSERT_TRUE(again.fit(f, path, nullptr, resume).has_value());
  EXPECT_EQ(*again.to_json(), expected);
  ASSERT_EQ(lines.size(), 1u + 5);  // the cache line and batches 5 to 9
  EXPECT_EQ(lines[0].rfind("LSTTN caching frozen MST patch representations", 0), 0u);
  EXPECT_EQ(lines[1].rfind("LSTTN supervised epoch 2/3 batch 2/3 (5/9)", 0), 0u) << lines[1];
  const auto complete = *parse_lsttn_checkpoint(file_text(path));
  EXPECT_TRUE(complete.complete);
  EXPECT_EQ(complete.pretraining_completed, 3u);
  EXPECT_EQ(complete.supervised_batches_completed, 9u);

  // A complete checkpoint trains nothing more and forecasts the same.
  lines.clear();
  auto done = *PaperGraphTransformerForecaster::create(lsttn_config());
  ASSERT_TRUE(done.fit(f, path, nullptr, resume).has_value());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(*done.predict(3), *whole.predict(3));
  EXPECT_EQ(*done.to_json(), expected);
  // Another learning rate is another run.
  auto other = lsttn_config();
  // The learning rate changes no array shape, but it does change what the remaining steps would
  // do, so it counts as part of the run's identity and the stored file is refused, not
  // overwritten.
  other.learning_rate = 0.02;
  auto refused = *PaperGraphTransformerForecaster::create(other);
  EXPECT_EQ(refused.fit(f, path, nullptr, resume).error().message(),
            "invalid graph temporal frame: LSTTN checkpoint " + path +
                " has an incompatible architecture, backbone, shard data, or epoch identity");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace venlora::geo_st
