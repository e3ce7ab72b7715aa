// The parameter layout, the state's initial draws and the forward pass of
// the four tape profiles: gradients against central differences, push
// orders of structure-only passes, node counts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geo_st/transformer/state/layout.hpp"
#include "geo_st/transformer/state/state.hpp"
#include "geo_st/transformer/tape/forward.hpp"
#include "support/random.hpp"

namespace venlora::geo_st {
namespace {

using Profile = PaperGraphTransformerProfile;

// The expected list has 46 offsets that bound blocks 0 to 44, so the size of a block is the next
// offset minus its own. Block 32, for instance, runs from 1082 to 1106 and has 24 slots. The list
// pins the order of the blocks as well as their sizes: inserting, resizing or swapping a block
// moves the offsets after it and fails here.
TEST(ParameterLayout, WorkedLayouts) {
  const auto small = compute_parameter_layout({3, 2, 2, 2, 1, 24, 12});
  const std::vector<std::uint64_t> expected{
      0,   16,  18,  20,  28,  36,  60,  84,  108, 132, 156, 180, 184, 190, 196, 208,
      220, 234, 290, 788, 794, 824, 854, 884, 914, 944, 974, 1034, 1064, 1070, 1074, 1080,
      1082, 1106, 1109, 1113, 1281, 1313, 1337, 1343, 1349, 1355, 1361, 1367, 1409, 1417};
  EXPECT_EQ(std::vector<std::uint64_t>(small.entries.begin(), small.entries.end()), expected);
  // A second set of dimensions catches a size formula that fits the small layout by coincidence.
  // Block 32 shows it: period 288 gives patches of 12, a window of 2016 gives 2016 / 12 = 168
  // patches, and 168 times the width 4 is 672, which is 4161 - 3489.
  const auto large = compute_parameter_layout({5, 4, 3, 4, 2, 288, 2016});
  EXPECT_EQ(large.total(), 5273u);
  EXPECT_EQ(large.block(18), 974u);
  EXPECT_EQ(large.block(19), 2754u);
  EXPECT_EQ(large.block(32), 3489u);
  EXPECT_EQ(large.block(33), 4161u);
}

TEST(ParameterLayout, PatchGeometryAndEmptyBlocks) {
  // The three values fit one patch step per full 24 of the period, never less than one: 23 would
  // round down to 0 and is raised to 1, 47 still gives 1, and 48 is the first to give 2.
  EXPECT_EQ(patch_length(23), 1u);
  EXPECT_EQ(patch_length(47), 1u);
  EXPECT_EQ(patch_length(48), 2u);
  // The size comes from two neighbouring offsets, so an empty block has the same offset as the
  // block that follows it.
  auto size = [](const GraphTransformerParameterLayout& l, std::size_t b) { return l.block(b + 1) - l.block(b); };
  const auto zero_window = compute_parameter_layout({3, 2, 2, 2, 1, 24, 0});
  EXPECT_EQ(size(zero_window, 32), 2u);  // one patch
  // Period 288 gives a patch length of 12, and a window of 13 does not divide evenly. The count
  // rounds up to two patches, each with two slots at width 2.
  const auto thirteen = compute_parameter_layout({3, 2, 2, 2, 1, 288, 13});
  EXPECT_EQ(size(thirteen, 32), 4u);  // two patches of 12
  const auto no_order = compute_parameter_layout({3, 2, 2, 0, 0, 24, 12});
  EXPECT_EQ(size(no_order, 19), 0u);
  // Block 16 shrinks instead of vanishing: it has 234 - 220 = 14 slots in the small layout above
  // and 12 here.
  EXPECT_EQ(size(no_order, 16), 12u);
  for (std::size_t b : {12, 13, 14, 15, 28, 29}) EXPECT_EQ(size(no_order, b), 0u) << b;
}

TEST(ParameterLayout, AbsurdDimensionsAreRefusedInsteadOfWrapping) {
  // 2^33 fits in 64 bits by itself, but its square, 2^66, does not, so a refusal has to come from
  // checking the arithmetic and not just the input.
  EXPECT_FALSE(checked_parameter_layout({3, std::uint64_t{1} << 33, 2, 2, 1, 24, 12}).has_value());
  EXPECT_FALSE(checked_parameter_layout({~std::uint64_t{0}, 2, 2, 2, 1, 24, 12}).has_value());
  // Ordinary dimensions must still give a layout, or a function that refuses everything would
  // pass.
  EXPECT_TRUE(checked_parameter_layout({3, 2, 2, 2, 1, 24, 12}).has_value());
}

TEST(TrainableState, XorShiftDrawsAndGains) {
  XorShift64 x(0x5354474D4F45ull);
  const double draws[] = {-0.032994208412979266, -0.0307709582881283, 0.021172445739641763};
  // Scaling a 64-bit draw by 2^-64 gives a value from 0 to 1, and the shift and factor move it to
  // the range -0.04 to 0.04. The comparison is exact, so a change to the generator, the seed or
  // the order of these operations shows up.
  for (double d : draws) EXPECT_EQ((static_cast<double>(x.next_u64()) * 0x1.0p-64 - 0.5) * 0.08, d);
  const auto s = TrainableGraphTransformerState::initialize(3, 4, 2, 24, 12, 3, 2, 2, 1);
  // Slots 0 and 2 match draws 0 and 2, so the state starts from the same seed and uses one draw
  // per slot here. An extra draw in between would shift the third value.
  EXPECT_EQ(s.parameters[0], draws[0]);
  EXPECT_EQ(s.parameters[2], draws[2]);
  const auto layout = s.layout();
  EXPECT_EQ(s.parameters.size(), layout.total());
  // With H = 4, gains and shifts alternate in runs of four: offset 0 begins a gain, offset 4 a
  // shift and offset 8 the next gain. Gains are set to exactly 1.
  EXPECT_EQ(s.parameters[layout.block(36)], 1.0);
  EXPECT_NE(s.parameters[layout.block(36) + 4], 1.0);  // a shift keeps its draw
  EXPECT_EQ(s.parameters[layout.block(36) + 8], 1.0);
  EXPECT_EQ(s.parameters[layout.block(44) + 8], 1.0);
  // The offset is 4 * 55 = 220 within block 18, the start of a run of H = 4 slots.
  EXPECT_EQ(s.parameters[layout.block(18) + 4 * (12 * 4 + 6 + 1)], 1.0);
  EXPECT_EQ(s.first_moment, std::vector<double>(s.parameters.size(), 0.0));
}

// Three nodes on a directed path 0 -> 1 -> 2 plus 2 -> 0, weighted.
CsrAdjacency small_graph() { return CsrAdjacency{{0, 1, 3, 4}, {1, 0, 2, 0}, {0.5, 0.3, 0.7, 1.0}}; }

std::vector<std::vector<double>> small_window() {
  return {{0.1, -0.4, 0.8}, {0.5, 0.2, -0.3}, {-0.6, 0.9, 0.4}};
}

// Every parameter is overwritten, gains included, with a fixed sine sequence between -0.6 and 0.6.
// The values depend only on the slot index, so tests that call this get identical states.
TrainableGraphTransformerState small_pass_state() {
  // N = 3, H = 4, two heads, Hz = 2, E = 2, K = 2.
  auto s = TrainableGraphTransformerState::initialize(3, 4, 2, 24, 12, 3, 2, 2, 2);
  // Larger weights than the initial draws, so every stage contributes.
  for (std::size_t i = 0; i < s.parameters.size(); ++i) s.parameters[i] = 0.6 * std::sin(1.7 * i + 0.3);
  s.steps = 5;
  return s;
}

double weighted_predictions(const ForwardPassOutput& out) {
  double acc = 0.0;
  for (std::size_t n = 0; n < out.predictions.size(); ++n)
    for (std::size_t h = 0; h < out.predictions[n].size(); ++h)
      acc += out.tape.value(out.predictions[n][h]) * (0.4 + 0.3 * n - 0.2 * h);
  return acc;
}

ForwardPassOutput pass_of(const TrainableGraphTransformerState& s, Profile profile, const CsrAdjacency& graph,
                          const std::vector<std::vector<double>>& window, bool structure_only = false,
                          std::optional<std::uint64_t> masked = std::nullopt) {
  ForwardPassInputs in;
  in.profile = profile;
  in.window_rows = window;
  // Only the address is stored, so the caller's graph has to stay alive while the pass is
  // recorded.
  in.graph = &graph;
  // The origin is fixed because the embedding test computes its expected calendar sine from it.
  in.origin = 7;
  in.structure_only = structure_only;
  in.masked_expert = masked;
  return record_forward_pass(s, in);
}

// Pairs a profile with the expert to hold out; nullopt holds out none.
struct ProfileCase {
  Profile profile;
  std::optional<std::uint64_t> masked;
};

class ForwardPassProfiles : public ::testing::TestWithParam<ProfileCase> {};

// A held-out expert detaches the graphons on purpose, so the sweep is then
// not the derivative (HeldOutExpertDetachesTheGraphons covers that case).
class ForwardPassGradients : public ::testing::TestWithParam<Profile> {};

TEST_P(ForwardPassGradients, GradientMatchesCentralDifferences) {
  const Profile profile = GetParam();
  const std::optional<std::uint64_t> masked;
  const CsrAdjacency graph = small_graph();
  const auto window = small_window();
  TrainableGraphTransformerState s = small_pass_state();
  ForwardPassOutput out = pass_of(s, profile, graph, window, false, masked);
  // The loss is recorded on the same tape as the pass, since backward can only sweep nodes
  // recorded there. It repeats the weights and summation order of weighted_predictions, so the two
  // values can be compared directly below.
  NodeId loss = out.tape.constant(0.0);
  for (std::size_t n = 0; n < out.predictions.size(); ++n)
    for (std::size_t h = 0; h < out.predictions[n].size(); ++h)
      loss = out.tape.add(loss, out.tape.mul(out.predictions[n][h], out.tape.constant(0.4 + 0.3 * n - 0.2 * h)));
  const std::vector<double> gradient = out.tape.backward(loss, s.parameters.size());
  const double base = out.tape.value(loss);
  EXPECT_DOUBLE_EQ(base, weighted_predictions(out));
  std::size_t nonzero = 0;
  // Each parameter checked costs two more full passes. Those with a zero gradient are therefore
  // sampled: only indices divisible by 7 must still show that moving them has no effect.
  for (std::size_t i = 0; i < s.parameters.size(); ++i) {
    // Parameters the pass never reads have no gradient and no effect.
    if (gradient[i] == 0.0 && i % 7 != 0) continue;
    // The truncation error of a central difference grows with the square of the step, about 1e-10
    // here, while rounding error grows as the step shrinks. 1e-5 keeps both small.
    const double keep = s.parameters[i], step = 1e-5;
    s.parameters[i] = keep + step;
    const double up = weighted_predictions(pass_of(s, profile, graph, window, false, masked));
    s.parameters[i] = keep - step;
    const double down = weighted_predictions(pass_of(s, profile, graph, window, false, masked));
    // The saved value is put back before the next parameter, or the shifts would add up and later
    // differences would be taken around another point.
    s.parameters[i] = keep;
    const double fd = (up - down) / (2 * step);
    // The tolerance is mostly relative: two values near 0.5 may differ by about 1e-6. The 1e-9
    // term matters when both are close to zero.
    EXPECT_NEAR(gradient[i], fd, 1e-6 * (std::abs(gradient[i]) + std::abs(fd)) + 1e-9) << "parameter " << i;
    nonzero += gradient[i] != 0.0;
  }
  // Guards against a sweep that returns almost only zeros, which would skip most of the loop and
  // still pass.
  EXPECT_GT(nonzero, 50u);
}

TEST_P(ForwardPassProfiles, StructureOnlyPushesTheSameGraph) {
  const auto [profile, masked] = GetParam();
  const CsrAdjacency graph = small_graph();
  const auto window = small_window();
  const auto s = small_pass_state();
  const ForwardPassOutput values = pass_of(s, profile, graph, window, false, masked);
  const ForwardPassOutput structure = pass_of(s, profile, graph, window, true, masked);
  // The value-recording tape keeps dense outputs fused; its export writes
  // their chains, so both recordings export the same graph.
  const ScalarGraphExport a = values.tape.export_scalar_graph();
  const ScalarGraphExport b = structure.tape.export_scalar_graph();
  // A structure-only tape holds no fused nodes, so its export has exactly one entry per node.
  ASSERT_EQ(b.opcodes.size(), structure.tape.size());
  EXPECT_LT(values.tape.size(), structure.tape.size());
  ASSERT_EQ(a.opcodes, b.opcodes);
  ASSERT_EQ(a.left, b.left);
  ASSERT_EQ(a.right, b.right);
  ASSERT_EQ(a.parameter_slots, b.parameter_slots);
  // Constants and parameters keep their values in a structure-only pass, while every computed node
  // exports zero.
  for (std::size_t i = 0; i < b.values.size(); ++i) {
    const auto kind = static_cast<TapeOp>(b.opcodes[i]);
    if (kind == TapeOp::Constant || kind == TapeOp::Parameter) ASSERT_EQ(a.values[i], b.values[i]) << i;
    else ASSERT_EQ(b.values[i], 0.0f) << i;
  }
  // The reservation bounds the pass from above.
  EXPECT_LE(static_cast<double>(values.tape.size()), estimated_pass_nodes(s, profile, 3, graph.edge_count()));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ForwardPassGradients,
                         ::testing::Values(Profile::GatedGraphTemporal, Profile::EfficientHighOrder,
                                           Profile::HeterogeneousMoE, Profile::SpatialShiftGraphonMoE));
// The fifth case holds out expert 1, which exists because small_pass_state has two experts.
INSTANTIATE_TEST_SUITE_P(Profiles, ForwardPassProfiles,
                         ::testing::Values(ProfileCase{Profile::GatedGraphTemporal, std::nullopt},
                                           ProfileCase{Profile::EfficientHighOrder, std::nullopt},
                                           ProfileCase{Profile::HeterogeneousMoE, std::nullopt},
                                           ProfileCase{Profile::SpatialShiftGraphonMoE, std::nullopt},
                                           ProfileCase{Profile::SpatialShiftGraphonMoE, std::uint64_t{1}}));

TEST(ForwardPass, EmbeddingPushesTwentyNodesPerCellAfterTheConstants) {
  const CsrAdjacency graph = small_graph();
  const auto window = small_window();
  const auto s = small_pass_state();
  // The plain nodes, as a structure-only tape records them (a value tape
  // keeps each embedding unit as one fused node).
  const ForwardPassOutput out = pass_of(s, Profile::EfficientHighOrder, graph, window, true);
  // With these sizes the nodes after the parameters are 9 + 4 + 4 + 33 + 3 + 6 + 6 = 65, so the
  // first embedding cell starts at P + 65.
  const std::size_t P = s.parameters.size(), T = 3, N = 3, H = 4, edges = 4;
  // Parameters, window values, forward and backward weights, then the
  // neighbour sums (a zero and a mul, add per edge for every row), time
  // positions, two calendar sines per row and two degree constants per node.
  const std::size_t prep = P + T * N + edges + edges + T * (N + 2 * edges) + T + 2 * T + 2 * N;
  for (std::size_t i = 0; i < P; ++i) ASSERT_EQ(out.tape.node(i).kind, TapeOp::Parameter);
  EXPECT_EQ(out.tape.node(prep).kind, TapeOp::Mul);
  EXPECT_EQ(out.tape.node(prep + 2).kind, TapeOp::Sin);
  EXPECT_EQ(out.tape.node(prep + 19).kind, TapeOp::Tanh);
  // There are 3 * 3 * 4 = 36 cells of 20 nodes, so the last one ends at prep + 719. A cell that
  // pushes one node more or less moves this position.
  EXPECT_EQ(out.tape.node(prep + 20 * T * N * H - 1).kind, TapeOp::Tanh);
  std::size_t tanh = 0;
  for (std::size_t i = 0; i < out.tape.size(); ++i) tanh += out.tape.node(i).kind == TapeOp::Tanh;
  // One tanh per cell and none elsewhere in this profile, which lets the next test recognise an
  // embedding output by its Tanh kind alone.
  EXPECT_EQ(tanh, T * N * H);
  // The calendar sines of origin 7 with period 24 (short lag 0 uses it too).
  const double expected = std::sin(6.283185307179586 * 8.0 / 24.0);
  // This is prep without its last 2 * T + 2 * N terms, so it points at the first calendar sine.
  const std::size_t sines = P + T * N + 2 * edges + T * (N + 2 * edges) + T;
  EXPECT_EQ(out.tape.value(sines), expected);
  EXPECT_EQ(out.tape.value(sines + 1), expected);
}

TEST(ForwardPass, HighOrderWithoutOrdersIsTheLastEmbeddingRow) {
  const CsrAdjacency graph = small_graph();
  const auto window = small_window();
  auto s = TrainableGraphTransformerState::initialize(3, 4, 2, 24, 12, 3, 2, 2, 0);
  const ForwardPassOutput out = pass_of(s, Profile::EfficientHighOrder, graph, window, true);
  for (const NodeList& r : out.representations)
    for (NodeId n : r) EXPECT_EQ(out.tape.node(n).kind, TapeOp::Tanh);
}

TEST(ForwardPass, OneExpertRoutedMixtureIsHalfTheTwoExperts) {
  const CsrAdjacency graph = small_graph();
  const auto window = small_window();
  auto s = TrainableGraphTransformerState::initialize(3, 4, 2, 24, 12, 3, 2, 1, 1);
  const ForwardPassOutput out = pass_of(s, Profile::HeterogeneousMoE, graph, window);
  ASSERT_EQ(out.gate_distributions.size(), 6u);
  // A distribution over a single expert has all its weight on it, so exact equality with 1.0
  // holds.
  for (const NodeList& g : out.gate_distributions) EXPECT_EQ(out.tape.value(g[0]), 1.0);
  // mul(0.5, add(1.0 x temporal expert, 1.0 x spatial expert)).
  const TapeNode& half = out.tape.node(out.predictions[0][1]);
  ASSERT_EQ(half.kind, TapeOp::Mul);
  EXPECT_EQ(out.tape.value(half.first), 0.5);
  const TapeNode& sum = out.tape.node(half.second);
  ASSERT_EQ(sum.kind, TapeOp::Add);
  // The temporal sum is an add whose second operand is the newly weighted expert; the first is
  // what was accumulated before it.
  const TapeNode& acc_t = out.tape.node(sum.first);
  const TapeNode& weighted = out.tape.node(acc_t.second);
  ASSERT_EQ(weighted.kind, TapeOp::Mul);
  EXPECT_EQ(out.tape.value(weighted.first), 1.0);
  EXPECT_EQ(out.tape.value(out.predictions[0][1]), 0.5 * out.tape.value(half.second));
}

TEST(ForwardPass, HeldOutExpertDetachesTheGraphons) {
  const CsrAdjacency graph = small_graph();
  const auto window = small_window();
  const auto s = small_pass_state();
  const auto layout = s.layout();
  for (std::optional<std::uint64_t> masked : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}}) {
    ForwardPassOutput out = pass_of(s, Profile::SpatialShiftGraphonMoE, graph, window, false, masked);
    NodeId loss = out.tape.constant(0.0);
    for (const NodeList& row : out.predictions)
      for (NodeId p : row) loss = out.tape.add(loss, p);
    const auto g = out.tape.backward(loss, s.parameters.size());
    double graphon = 0.0;
    // Blocks 28 and 29 hold the graphon parameters. Absolute values keep gradients of opposite
    // sign from cancelling to a false zero.
    for (std::uint64_t i = layout.block(28); i < layout.block(30); ++i) graphon += std::abs(g[i]);
    // The held-out case demands exactly zero, not merely a small number: no gradient may reach the
    // graphons at all.
    if (masked) EXPECT_EQ(graphon, 0.0);
    else EXPECT_GT(graphon, 0.0);
    std::size_t minus30 = 0;
    for (std::size_t i = 0; i < out.tape.size(); ++i)
      minus30 += out.tape.node(i).kind == TapeOp::Constant && out.tape.value(i) == -30.0;
    EXPECT_EQ(minus30, masked ? 3u : 0u);  // one lowered logit per node
  }
}

TEST(ForwardPass, GraphonNoiseOfTheZeroSeed) {
  // The value is 2^-54, and its logit is about -54 * 0.693 = -37.43. The half step keeps the
  // argument above zero, where the logarithm would be infinite.
  const double v = 0.5 * 0x1.0p-53;
  EXPECT_DOUBLE_EQ(graphon_noise(0, 0, 0, 0, 0), std::log(v / (1.0 - v)));
  EXPECT_NEAR(graphon_noise(0, 0, 0, 0, 0), -37.4, 0.05);
}

// Both calls build their own tape from the same state, and the sums must be equal to the last bit.
// The central differences above rely on this, since noise that changed between passes would swamp
// a step of 1e-5.
TEST(ForwardPass, RepeatsBitForBit) {
  const CsrAdjacency graph = small_graph();
  const auto window = small_window();
  const auto s = small_pass_state();
  for (Profile p : {Profile::GatedGraphTemporal, Profile::EfficientHighOrder, Profile::HeterogeneousMoE,
                    Profile::SpatialShiftGraphonMoE})
    EXPECT_EQ(weighted_predictions(pass_of(s, p, graph, window)), weighted_predictions(pass_of(s, p, graph, window)));
}

}  // namespace
}  // namespace venlora::geo_st
