// The activation tape and its layer primitives: values, adjoints, floors,
// push orders, and central-difference gradients of every opcode and
// primitive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "geo_st/transformer/tape/tape.hpp"

namespace venlora::geo_st {
namespace {

using Build = std::function<NodeId(ActivationTape&, const NodeList&)>;

// Records `build` over parameters p, returns the loss value and gradient.
std::pair<double, std::vector<double>> run(const Build& build, const std::vector<double>& p) {
  // A new tape for each call keeps repeated runs independent: the gradient check below records the
  // same graph twice per parameter, and nodes left from an earlier run would shift the ids.
  ActivationTape tape(false);
  NodeList params;
  // The slot equals the index in p, which is what lets entry i of the gradient be compared with a
  // shift of p[i].
  for (std::size_t i = 0; i < p.size(); ++i) params.push_back(tape.parameter(i, p[i]));
  const NodeId out = build(tape, params);
  // The second argument sets the length of the gradient; parameters that the loss does not reach
  // get 0.
  return {tape.value(out), tape.backward(out, p.size())};
}

// Compares the reverse sweep with central differences.
void expect_tape_gradient(const Build& build, const std::vector<double>& p, const char* what) {
  const auto [value, gradient] = run(build, p);
  // A failed ASSERT leaves only this helper, so the caller goes on with its next case.
  ASSERT_TRUE(std::isfinite(value)) << what;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // The step grows with the parameter so that it is not lost in rounding: 0.7 moves by 1e-5, and
    // -1.3 by 1.3e-5.
    const double step = 1e-5 * std::max(1.0, std::abs(p[i]));
    std::vector<double> up = p, down = p;
    up[i] += step;
    down[i] -= step;
    const double fd = (run(build, up).first - run(build, down).first) / (2 * step);
    // The tolerance is relative with a small absolute part. Two gradients near 2.0 may differ by
    // about 4e-6; when both are near zero the 1e-9 keeps rounding noise from failing the check.
    EXPECT_NEAR(gradient[i], fd, 1e-6 * (std::abs(gradient[i]) + std::abs(fd)) + 1e-9) << what << " parameter " << i;
  }
}

// A tape recorded fused against the same computation recorded plainly: fewer
// nodes, the same loss, the same gradient bits (the last parameter's nonzero,
// so the sweep reached it) and the same export; `label` names the case.
void expect_fused_is_plain(const ActivationTape& fused, NodeId fused_loss, const ActivationTape& plain,
                           NodeId plain_loss, std::uint64_t P, const std::string& label, bool slots) {
  // Fewer nodes prove that fusing took place. Without this the later checks could pass by
  // comparing two plain tapes.
  EXPECT_LT(fused.size(), plain.size()) << label;
  EXPECT_EQ(fused.value(fused_loss), plain.value(plain_loss)) << label;
  const std::vector<double> a = fused.backward(fused_loss, P), b = plain.backward(plain_loss, P);
  // Comparing bytes also separates 0.0 from -0.0, which EXPECT_EQ would accept as equal.
  for (std::size_t i = 0; i < P; ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << label << " " << i;
  EXPECT_NE(a.back(), 0.0) << label;
  const ScalarGraphExport e = fused.export_scalar_graph(), f = plain.export_scalar_graph();
  EXPECT_EQ(e.opcodes, f.opcodes) << label;
  EXPECT_EQ(e.left, f.left) << label;
  EXPECT_EQ(e.right, f.right) << label;
  EXPECT_EQ(e.values, f.values) << label;
  // The embedding test passes false, so nothing is claimed there about parameter slots; the gate
  // and row sum tests pass true.
  if (slots) {
    EXPECT_EQ(e.parameter_slots, f.parameter_slots) << label;
  }
}

TEST(ActivationTape, OpcodeGradientsMatchCentralDifferences) {
  // The signs matter for the cases below. The divisor is the positive 0.7, clear of the division
  // floor, and max compares 0.49 with -1.3, far from a tie, where a shift to either side would
  // pick different operands and spoil the difference quotient.
  const std::vector<double> p{0.7, -1.3};
  const std::vector<std::pair<const char*, Build>> cases{
      {"add", [](ActivationTape& t, const NodeList& x) { return t.add(x[0], x[1]); }},
      {"mul", [](ActivationTape& t, const NodeList& x) { return t.mul(x[0], x[1]); }},
      {"div", [](ActivationTape& t, const NodeList& x) { return t.div(x[1], x[0]); }},
      {"tanh", [](ActivationTape& t, const NodeList& x) { return t.tanh(t.mul(x[0], x[1])); }},
      {"exp", [](ActivationTape& t, const NodeList& x) { return t.exp(t.mul(x[0], x[1])); }},
      {"sqrt", [](ActivationTape& t, const NodeList& x) { return t.sqrt(t.mul(x[0], t.mul(x[0], x[1])) ); }},
      {"sin", [](ActivationTape& t, const NodeList& x) { return t.sin(t.mul(x[0], x[1])); }},
      {"sigmoid", [](ActivationTape& t, const NodeList& x) { return t.sigmoid(t.mul(x[0], x[1])); }},
      {"max", [](ActivationTape& t, const NodeList& x) { return t.max(t.mul(x[0], x[0]), x[1]); }},
      {"dot", [](ActivationTape& t, const NodeList& x) { return t.dot(x, NodeList{x[1], x[0]}); }},
  };
  for (const auto& [name, build] : cases) {
    // With -1.3 the radicand 0.7 * 0.7 * x1 would be -0.637 and fall under the floor; 1.3 makes it
    // 0.637, where the square root is smooth.
    if (std::string(name) == "sqrt") {
      expect_tape_gradient(build, {0.7, 1.3}, name);
      continue;
    }
    expect_tape_gradient(build, p, name);
  }
}

TEST(ActivationTape, FloorsAndMaxFollowTheirRules) {
  ActivationTape t(false);
  const NodeId a = t.parameter(0, 3.0);
  const NodeId neg = t.parameter(1, -2.0);
  const NodeId zero = t.constant(0.0);
  // A divisor below 1e-12 is replaced by 1e-12, and that includes negative ones: 3.0 / -2.0 gives
  // 3e12 and not -1.5.
  EXPECT_DOUBLE_EQ(t.value(t.div(a, neg)), 3.0 * 1e12);
  EXPECT_DOUBLE_EQ(t.value(t.div(a, zero)), 3.0 * 1e12);
  const NodeId minus4 = t.parameter(2, -4.0);
  const NodeId root = t.sqrt(minus4);
  // The radicand is floored at 1e-12, whose root is 1e-6. The derivative is taken at that value, 1
  // / (2 * 1e-6) = 5e5, and still reaches the parameter under the floor.
  EXPECT_DOUBLE_EQ(t.value(root), 1e-6);
  EXPECT_DOUBLE_EQ(t.backward(root, 3)[2], 1.0 / 2e-6);
  // A negative divisor receives the adjoint of the floored expression.
  const NodeId q = t.div(a, neg);
  // The derivative of a / b by b is -a / b^2, here with b at its floor of 1e-12, so -3.0 / 1e-24.
  EXPECT_DOUBLE_EQ(t.backward(q, 3)[1], -3.0 / 1e-24);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct MaxCase {
    double a, b, value;
    double grad_a, grad_b;
  };
  // The adjoint goes to the first operand only where a >= b holds, so a tie favours the first. A
  // comparison with NaN is false, so 3.0 against NaN has the value 3.0 while the second operand
  // receives the adjoint.
  for (const MaxCase& c : std::vector<MaxCase>{{2.0, 2.0, 2.0, 1.0, 0.0}, {nan, 3.0, 3.0, 0.0, 1.0},
                                               {3.0, nan, 3.0, 0.0, 1.0}, {1.0, 4.0, 4.0, 0.0, 1.0}}) {
    ActivationTape m(false);
    const NodeId x = m.parameter(0, c.a), y = m.parameter(1, c.b);
    const NodeId z = m.max(x, y);
    EXPECT_DOUBLE_EQ(m.value(z), c.value);
    const auto g = m.backward(z, 2);
    EXPECT_EQ(g[0], c.grad_a);
    EXPECT_EQ(g[1], c.grad_b);
  }
}

TEST(ActivationTape, ParametersConstantsDetachAndDot) {
  ActivationTape t(false);
  const NodeId p0 = t.parameter(0, 2.0);
  // A second node for the same slot. Both paths must add up in entry 0, 3.0 + 5.0 = 8.0, and the
  // two slots that were never recorded stay 0.
  const NodeId p0_again = t.parameter(0, 2.0);
  const NodeId s = t.add(t.mul(p0, t.constant(3.0)), t.mul(p0_again, t.constant(5.0)));
  const auto g = t.backward(s, 3);
  EXPECT_EQ(g, (std::vector<double>{8.0, 0.0, 0.0}));
  EXPECT_EQ(t.backward(t.constant(7.0), 2), (std::vector<double>{0.0, 0.0}));
  // Both factors are 2.0, so without the detach the two paths would add up to 4.0.
  const NodeId d = t.mul(t.detach(p0), p0_again);
  EXPECT_EQ(t.backward(d, 1)[0], 2.0);  // only through the undetached operand

  ActivationTape e(false);
  const std::size_t before = e.size();
  const NodeId empty = e.dot({}, {});
  EXPECT_EQ(e.node(empty).kind, TapeOp::Constant);
  EXPECT_EQ(e.value(empty), 0.0);
  EXPECT_EQ(e.size(), before + 1);
  NodeList three, five;
  for (int i = 0; i < 3; ++i) three.push_back(e.constant(i + 1.0));
  for (int i = 0; i < 5; ++i) five.push_back(e.constant(10.0 * (i + 1)));
  const std::size_t start = e.size();
  EXPECT_EQ(e.value(e.dot(three, five)), 10 + 40 + 90);
  // The pairs stop at the shorter list: 1 * 10 + 2 * 20 + 3 * 30 = 140. One starting constant and
  // a product and a sum for each of three pairs make seven nodes.
  EXPECT_EQ(e.size(), start + 1 + 2 * 3);
}

TEST(ActivationTape, StructureOnlySkipsChecksAndValues) {
  ActivationTape t(true);
  t.constant(1.5);
  t.parameter(4, 2.5);
  t.constant(3.0);
  // Node 7 does not exist on a tape of three nodes. In structure-only mode the id is stored as
  // given and the value stays 0.0, while constants and parameters keep the values they were pushed
  // with. The plain tape further down refuses the same call.
  const NodeId unchecked = t.add(0, 7);
  EXPECT_EQ(t.value(unchecked), 0.0);
  EXPECT_EQ(t.value(0), 1.5);
  EXPECT_EQ(t.value(1), 2.5);
  EXPECT_EQ(t.node(unchecked).second, 7u);
  ActivationTape normal(false);
  normal.constant(1.0);
  EXPECT_ANY_THROW(normal.add(0, 7));
  EXPECT_ANY_THROW(normal.value(9));
  EXPECT_ANY_THROW(normal.backward(9, 1));
}

TEST(TapePrimitives, SoftmaxPushOrderAndValues) {
  ActivationTape t(false);
  const NodeId x = t.constant(0.3);
  const std::size_t start = t.size();
  // A single input still goes through the whole chain, with no shortcut to a constant 1. The
  // expected kinds fix the push order because the export writes nodes in the order of the tape.
  const NodeList one = t.softmax(NodeList{x});
  EXPECT_EQ(t.value(one[0]), 1.0);
  // max chain (none), -1, detach, mul, add+exp, sum 0, add, div.
  const std::vector<TapeOp> kinds{TapeOp::Constant, TapeOp::Detach, TapeOp::Mul, TapeOp::Add, TapeOp::Exp,
                                  TapeOp::Constant, TapeOp::Add,    TapeOp::Div};
  ASSERT_EQ(t.size() - start, kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(t.node(start + i).kind, kinds[i]) << i;
  // exp(1000) overflows a double. Subtracting the largest input first turns both terms into exp(0)
  // = 1, so each share is exactly 0.5.
  const NodeList big = t.softmax(NodeList{t.constant(1000.0), t.constant(1000.0)});
  EXPECT_EQ(t.value(big[0]), 0.5);
  EXPECT_EQ(t.value(big[1]), 0.5);
  EXPECT_ANY_THROW(t.softmax(NodeList{}));
}

TEST(TapePrimitives, DenseLayerNormL2ReluAndDropout) {
  ActivationTape t(false);
  NodeList params;
  // dense 2 -> 2 at 0: w(k, j) at k * 2 + j, biases at 4, 5.
  const std::vector<double> p{1, 2, 3, 4, 0.5, -0.5};
  for (std::size_t i = 0; i < p.size(); ++i) params.push_back(t.parameter(i, p[i]));
  const NodeList x{t.constant(1.0), t.constant(10.0)};
  const NodeList y = t.dense(params, 0, 2, 2, x);
  // The first output is 0.5 + 1 * 1 + 3 * 10 = 31.5 and the second -0.5 + 2 * 1 + 4 * 10 = 41.5. A
  // transposed weight matrix would give 21.5 for the first.
  EXPECT_EQ(t.value(y[0]), 0.5 + 1 * 1 + 3 * 10);
  EXPECT_EQ(t.value(y[1]), -0.5 + 2 * 1 + 4 * 10);
  // With no inputs the outputs are the bias nodes themselves and not copies of them, so ids are
  // compared and not values.
  const NodeList bias_only = t.dense(params, 4, 0, 2, x);
  EXPECT_EQ(bias_only, (NodeList{params[4], params[5]}));

  // Layer norm of a constant vector gives the shifts; gains 1, 2 at 0, 1.
  const NodeList c{t.constant(3.0), t.constant(3.0)};
  // The inputs equal their mean, so the gains multiply zero and only the shifts at indices 2 and
  // 3, which are 3.0 and 4.0, remain.
  const NodeList n = t.layer_norm(params, 0, c);
  EXPECT_EQ(t.value(n[0]), 3.0);
  EXPECT_EQ(t.value(n[1]), 4.0);

  const NodeList zero{t.constant(0.0), t.constant(0.0)};
  // Dividing by a norm of zero would give NaN; the floors keep the result at 0.
  for (NodeId z : t.l2_normalize(zero)) EXPECT_EQ(t.value(z), 0.0);
  const NodeList unit = t.l2_normalize(NodeList{t.constant(3.0), t.constant(4.0)});
  EXPECT_NEAR(t.value(unit[0]), 0.6, 1e-12);

  const NodeId r0 = t.constant(0.0);
  const NodeList relu = t.relu(NodeList{r0, t.constant(-2.0)});
  EXPECT_EQ(t.value(relu[1]), 0.0);
  EXPECT_EQ(t.node(relu[0]).first, r0);  // ties go to the input

  const NodeId in = t.constant(2.0);
  const std::size_t before = t.size();
  // Outside training, dropout hands back the input's own id and pushes nothing.
  EXPECT_EQ(t.dropout(in, 1, 2, false, 0.1), in);
  EXPECT_EQ(t.size(), before);
}

// The chain dense() stands for, pushed node by node.
NodeList chain_dense(ActivationTape& t, const NodeList& params, std::uint64_t base, std::uint64_t n_in,
                     std::uint64_t n_out, const NodeList& x) {
  NodeList out;
  for (std::uint64_t j = 0; j < n_out; ++j) {
    // The sum starts from the bias, not from zero. Starting elsewhere would change both the
    // rounding and the node order that the bitwise checks compare.
    NodeId acc = params[base + n_in * n_out + j];
    // The product is pushed before the sum that uses it. The bound on x.size() ignores the weights
    // of inputs that are not there.
    for (std::uint64_t k = 0; k < std::min<std::uint64_t>(n_in, x.size()); ++k)
      acc = t.add(acc, t.mul(params[base + k * n_out + j], x[k]));
    out.push_back(acc);
  }
  return out;
}

// An attention-shaped graph over rows of `width`: every query reads a copy
// of every key row (shared or chained), products of unequal magnitudes so
// that any change in the order of an adjoint's additions shows.
std::pair<ActivationTape, NodeId> keyed_graph(bool fused, bool structure_only, std::uint64_t width) {
  ActivationTape t(structure_only);
  NodeList params;
  // One layer is width * width weights followed by width biases. The graph uses two: the one at 0
  // makes the key copies, the one at `layer` turns row 2 into row 3.
  const std::uint64_t layer = width * width + width;
  // The fused tape appends its parameters as one run, the chained one node by node.
  std::vector<double> values;
  // The powers of ten run from 1e-3 to 1e3. With terms so far apart, adding them in another order
  // rounds differently, which the byte comparison then catches.
  for (std::uint64_t i = 0; i < 2 * layer; ++i)
    values.push_back(std::sin(1.3 * i + 0.2) * std::pow(10.0, static_cast<double>(i % 7) - 3.0));
  if (fused) params = t.parameters(values);
  else
    for (std::uint64_t i = 0; i < 2 * layer; ++i) params.push_back(t.parameter(i, values[i]));
  std::vector<NodeList> rows(4);
  for (std::uint64_t r = 0; r < rows.size(); ++r)
    for (std::uint64_t k = 0; k < width; ++k) rows[r].push_back(t.tanh(t.constant(0.7 * r - 0.9 * k + 0.1)));
  rows[3] = t.dense(params, layer, width, width, rows[2]);  // a dense output feeding a dense layer
  std::vector<SharedDenseRow> shared;
  // Each row is shared once and then copied for every query, so four rows yield sixteen copies.
  if (fused)
    for (const NodeList& r : rows) shared.push_back(t.share_dense(params, 0, width, width, r));
  NodeId loss = t.constant(0.0);
  for (std::size_t q = 0; q < rows.size(); ++q)
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const NodeList key = fused ? t.dense_copy(shared[r]) : chain_dense(t, params, 0, width, width, rows[r]);
      // Each query has its own factor, from 1.0 to 1.75, so adjoints that end up with the wrong
      // query do not cancel out.
      loss = t.add(loss, t.mul(t.dot(rows[q], key), t.constant(1.0 + 0.25 * q)));
    }
  return {std::move(t), loss};
}

TEST(TapePrimitives, FusedDenseCopiesAreTheChainsBitForBit) {
  for (std::uint64_t width : {1, 2, 5, 8, 16, 19}) {
    auto [fused, fused_loss] = keyed_graph(true, false, width);
    auto [chained, chained_loss] = keyed_graph(false, false, width);
    EXPECT_LT(fused.size(), chained.size());
    EXPECT_EQ(fused.value(fused_loss), chained.value(chained_loss)) << width;
    const std::uint64_t P = 2 * (width * width + width);
    const std::vector<double> a = fused.backward(fused_loss, P), b = chained.backward(chained_loss, P);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < P; ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << width << " " << i;
    // The export writes the chains: the same graph as the chained tape's,
    // and the same graph a structure-only recording exports.
    const ScalarGraphExport e = fused.export_scalar_graph(), f = chained.export_scalar_graph();
    auto [structure, structure_loss] = keyed_graph(true, true, width);
    const ScalarGraphExport s = structure.export_scalar_graph();
    // A structure-only recording already holds the written-out chains, so its size equals the
    // number of exported opcodes; the fused tape expands them only on export.
    EXPECT_EQ(structure.size(), s.opcodes.size());
    for (const ScalarGraphExport* other : {&f, &s}) {
      EXPECT_EQ(e.opcodes, other->opcodes);
      EXPECT_EQ(e.left, other->left);
      EXPECT_EQ(e.right, other->right);
      EXPECT_EQ(e.parameter_slots, other->parameter_slots);
    }
    // Values are compared with the chained tape alone, since computed nodes in a structure-only
    // recording hold 0.0.
    EXPECT_EQ(e.values, f.values);
  }
}

// Attention of every row over all rows, through attend() or through the
// plain primitives it stands for; biases repeat parameter nodes as the
// hop-distance biases do.
std::pair<ActivationTape, NodeId> attention_graph(bool fused, std::uint64_t width, std::uint64_t heads,
                                                  bool interleaved, std::size_t count = 3) {
  ActivationTape t(false);
  NodeList params;
  // Query, key and value layers lie one after the other, followed by two bias parameters at 3 *
  // layer.
  const std::uint64_t layer = width * width + width;
  for (std::uint64_t i = 0; i < 3 * layer + 2; ++i)
    params.push_back(t.parameter(i, std::sin(0.9 * i + 0.4) * std::pow(10.0, static_cast<double>(i % 5) - 2.0)));
  // Rows of values a few orders of magnitude apart, so that a sum taken in
  // another order shows; even rows are consecutive nodes, odd rows are not.
  std::vector<NodeList> rows(count);
  for (std::uint64_t r = 0; r < rows.size(); ++r) {
    auto at = [&](std::uint64_t k) { return 1.5 * std::sin(1.1 * r + 0.7 * k + 0.2) - 5.0; };
    // For even rows the constants are pushed first, so the exp nodes have consecutive ids. Odd
    // rows alternate constant and exp, which leaves a gap between ids. The fused path must give
    // the same result for both layouts.
    if (r % 2 == 0) {
      NodeList c;
      for (std::uint64_t k = 0; k < width; ++k) c.push_back(t.constant(at(k)));
      for (std::uint64_t k = 0; k < width; ++k) rows[r].push_back(t.exp(c[k]));
    } else {
      for (std::uint64_t k = 0; k < width; ++k) rows[r].push_back(t.exp(t.constant(at(k))));
    }
  }
  std::vector<SharedDenseRow> keys, values;
  for (const NodeList& r : rows) {
    keys.push_back(t.share_dense(params, layer, width, width, r));
    values.push_back(t.share_dense(params, 2 * layer, width, width, r));
  }
  NodeId loss = t.constant(0.0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const NodeList q = t.dense(params, 0, width, width, rows[i]);
    NodeList biases;
    // A token's score with itself uses the first bias and all other pairs the second, so the same
    // node takes adjoints from many scores.
    for (std::size_t j = 0; j < rows.size(); ++j) biases.push_back(params[3 * layer + (i == j ? 0 : 1)]);
    NodeList y;
    if (fused) {
      // Query 1 passes no biases at all. The plain branch matches this by leaving out the
      // addition; adding a zero would push an extra node and break the export comparison.
      y = t.attend(q, keys, values, i == 1 ? NodeList{} : biases, heads, interleaved);
    } else {
      std::vector<NodeList> k(rows.size()), v(rows.size());
      // The order in which the chains are pushed is part of what is compared. Interleaved pushes
      // key then value for each token; otherwise all keys come first and the values follow in the
      // loop after this one.
      for (std::size_t j = 0; j < rows.size(); ++j) {
        k[j] = chain_dense(t, params, layer, width, width, rows[j]);
        if (interleaved) v[j] = chain_dense(t, params, 2 * layer, width, width, rows[j]);
      }
      for (std::size_t j = 0; j < rows.size() && !interleaved; ++j)
        v[j] = chain_dense(t, params, 2 * layer, width, width, rows[j]);
      y.assign(width, 0);
      for (std::uint64_t g = 0; g < heads; ++g) {
        // Integer division lets heads differ in width: 5 columns over 2 heads are cut into 0 to 2
        // and 2 to 5, with no column lost or used twice.
        const std::uint64_t lo = g * width / heads, hi = (g + 1) * width / heads;
        NodeList scores;
        std::vector<NodeList> slices;
        for (std::size_t j = 0; j < rows.size(); ++j) {
          const NodeId s = t.dot(NodeList(q.begin() + lo, q.begin() + hi), NodeList(k[j].begin() + lo, k[j].begin() + hi));
          scores.push_back(i == 1 ? s : t.add(s, biases[j]));
          slices.emplace_back(v[j].begin() + lo, v[j].begin() + hi);
        }
        const NodeList out = t.weighted_sum(t.softmax(scores), slices, 0, hi - lo);
        std::copy(out.begin(), out.end(), y.begin() + lo);
      }
    }
    // Each column and query has its own factor, so swapped outputs change the loss.
    for (std::uint64_t c = 0; c < width; ++c) loss = t.add(loss, t.mul(y[c], t.constant(1.0 + 0.5 * c + 0.1 * i)));
  }
  return {std::move(t), loss};
}

// Widths and key counts reach every lane block of the kernels (sixteen,
// eight and four wide, and the tails).
TEST(TapePrimitives, FusedAttentionIsThePlainAttentionBitForBit) {
  for (auto [width, heads, interleaved, count] :
       {std::tuple{1u, 1u, true, 3u}, std::tuple{5u, 2u, true, 3u}, std::tuple{5u, 2u, false, 3u},
        std::tuple{4u, 4u, false, 3u}, std::tuple{16u, 4u, false, 6u}, std::tuple{16u, 4u, true, 5u},
        std::tuple{8u, 2u, false, 9u}, std::tuple{21u, 3u, true, 4u}}) {
    auto [fused, fused_loss] = attention_graph(true, width, heads, interleaved, count);
    auto [plain, plain_loss] = attention_graph(false, width, heads, interleaved, count);
    EXPECT_LT(fused.size(), plain.size());
    EXPECT_EQ(fused.value(fused_loss), plain.value(plain_loss));
    // Three layers plus the two biases: width 5 gives 3 * 30 + 2 = 92 parameters.
    const std::uint64_t P = 3 * (width * width + width) + 2;
    const std::vector<double> a = fused.backward(fused_loss, P), b = plain.backward(plain_loss, P);
    for (std::size_t i = 0; i < P; ++i)
      EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << width << " " << heads << " " << i;
    const ScalarGraphExport e = fused.export_scalar_graph(), f = plain.export_scalar_graph();
    EXPECT_EQ(e.opcodes, f.opcodes);
    EXPECT_EQ(e.left, f.left);
    EXPECT_EQ(e.right, f.right);
    EXPECT_EQ(e.values, f.values);
  }
}

// Embedding cells recorded fused and plainly: the same values, gradients
// and export, bit for bit; the parameters feed the time through a tanh so
// that every adjoint of a cell carries on.
TEST(TapePrimitives, FusedEmbeddingCellsAreThePlainOnesBitForBit) {
  const std::uint64_t H = 3, rows = 4;
  // With H = 3 and 4 rows the layer takes 3 * 18 = 54 parameters; the one after them is the time
  // input.
  const std::size_t P = H * (10 + 2 * rows) + 1;
  auto record = [&](bool fuse) {
    ActivationTape t(false, fuse);
    NodeList params;
    for (std::size_t i = 0; i < P; ++i)
      params.push_back(t.parameter(i, std::sin(1.7 * i + 0.1) * std::pow(10.0, static_cast<double>(i % 3) - 1.0)));
    // The last parameter is left out because it belongs to the time node and not to the layer.
    const std::uint32_t layer = t.embedding_layer(NodeList(params.begin(), params.end() - 1), H, rows);
    const NodeId time = t.tanh(params.back());
    NodeId loss = t.constant(0.0);
    for (std::uint64_t c = 0; c < 5; ++c) {
      NodeList features;
      // The time node is handed over twice, as its own argument and as feature 1, so its adjoint
      // is a sum over both routes and over all five cells. That sum is what the shared check on
      // the last gradient entry looks at.
      for (std::uint64_t f = 0; f < 6; ++f) features.push_back(f == 1 ? time : t.constant(0.3 * c - 0.2 * f));
      // Over the five cells the first index runs 0, 1, 2, 3, 0 and the second 1, 0, 3, 2, 1. Every
      // row is used in both places, and some more than once.
      const NodeList row = t.embed_cell(layer, time, features, c % rows, (3 * c + 1) % rows);
      for (std::uint64_t k = 0; k < H; ++k) loss = t.add(loss, t.mul(row[k], t.constant(1.0 + c + 0.5 * k)));
    }
    return std::pair{std::move(t), loss};
  };
  auto [fused, fused_loss] = record(true);
  auto [plain, plain_loss] = record(false);
  expect_fused_is_plain(fused, fused_loss, plain, plain_loss, P, "embedding cells", false);
}

// Gate cells recorded fused and plainly: the same values, gradients and
// export, bit for bit. Each input is the tanh of a parameter of its own, so
// the order of every input's additions shows in a gradient entry; one row
// repeats a zero node, as the causal layers' padding does, another repeats
// one input, and each row but the ends feeds two cells. The weights span
// four decades, below where the tanh and sigmoid saturate.
TEST(TapePrimitives, FusedGateCellsAreThePlainOnesBitForBit) {
  for (const std::uint64_t H : {1u, 3u, 5u}) {
    // The layer's parameters come first and three input rows of H after them; H = 3 gives 36 + 6 +
    // 9 = 51.
    const std::size_t layer_params = 4 * H * H + 2 * H, P = layer_params + 3 * H;
    auto record = [&](bool fuse) {
      ActivationTape t(false, fuse);
      NodeList params;
      for (std::size_t i = 0; i < P; ++i)
        params.push_back(t.parameter(i, i >= layer_params ? 1.5 * std::sin(0.9 * i + 0.2)
                                                          : std::sin(1.3 * i + 0.4) *
                                                                std::pow(10.0, static_cast<double>(i % 4) - 3.0)));
      const std::uint32_t layer = t.gate_layer(NodeList(params.begin(), params.begin() + layer_params), H);
      std::vector<NodeList> rows;
      // All H entries are the same constant node, not H separate zeros.
      rows.push_back(NodeList(H, t.constant(0.0)));
      for (std::uint64_t r = 0; r < 3; ++r) {
        NodeList row;
        for (std::uint64_t q = 0; q < H; ++q) row.push_back(t.tanh(params[layer_params + r * H + q]));
        // One node now stands at both ends of the row and has to collect both adjoints. For H = 1
        // the two ends are the same entry and nothing changes.
        if (r == 1) row.back() = row.front();
        rows.push_back(row);
      }
      NodeId loss = t.constant(0.0);
      // Each cell takes a row and the one after it, so four rows make three cells and the two
      // middle rows are read twice.
      for (std::uint64_t c = 0; c + 1 < rows.size(); ++c) {
        const NodeList out = t.gate_cell(layer, rows[c], rows[c + 1]);
        for (std::uint64_t u = 0; u < H; ++u) loss = t.add(loss, t.mul(out[u], t.constant(1.0 - c + 0.25 * u)));
      }
      return std::pair{std::move(t), loss};
    };
    auto [fused, fused_loss] = record(true);
    auto [plain, plain_loss] = record(false);
    expect_fused_is_plain(fused, fused_loss, plain, plain_loss, P, "gate cells of width " + std::to_string(H), true);
  }
}

// Row sums recorded fused and plainly, as a support product over a small
// graph (rows with one, two and three neighbours, a neighbour twice, the
// weights constants and tanh nodes): the same values, gradients and export,
// bit for bit.
TEST(TapePrimitives, FusedRowSumsAreThePlainOnesBitForBit) {
  const std::uint64_t H = 4, N = 4;
  const std::vector<std::vector<std::uint64_t>> neighbours{{1}, {0, 2}, {3, 1, 3}, {2, 0}};
  const std::size_t P = N * H + 3;
  auto record = [&](bool fuse) {
    ActivationTape t(false, fuse);
    NodeList params;
    for (std::size_t i = 0; i < P; ++i)
      params.push_back(t.parameter(i, 1.3 * std::sin(0.77 * i + 0.3) * std::pow(10.0, static_cast<double>(i % 3) - 1.0)));
    std::vector<NodeList> X(N);
    for (std::uint64_t r = 0; r < N; ++r)
      for (std::uint64_t k = 0; k < H; ++k) X[r].push_back(t.tanh(params[r * H + k]));
    NodeId loss = t.constant(0.0);
    // The second pass reads the sums made by the first, so adjoints have to travel through one
    // fused row sum into another.
    for (std::uint64_t pass = 0; pass < 2; ++pass) {
      std::vector<NodeList> Y(N);
      for (std::uint64_t r = 0; r < N; ++r) {
        NodeList weights;
        std::vector<const NodeList*> rows;
        for (std::size_t e = 0; e < neighbours[r].size(); ++e) {
          // The first and third weights are tanh nodes that carry gradients, the second is the
          // constant 0.75. The three weight parameters are shared between rows, and the last one
          // is used by row 2.
          weights.push_back(e % 2 == 0 ? t.tanh(params[N * H + (r + e) % 3]) : t.constant(0.25 + 0.5 * e));
          // The list keeps pointers into X, so X must stay unchanged until all of Y is built; that
          // is why the new rows replace it only at the end of the pass.
          rows.push_back(&X[neighbours[r][e]]);
        }
        Y[r] = t.row_sum(weights, rows, H);
      }
      for (std::uint64_t r = 0; r < N; ++r)
        for (std::uint64_t k = 0; k < H; ++k) loss = t.add(loss, t.mul(Y[r][k], t.constant(1.0 + r - 0.3 * k)));
      X = Y;
    }
    return std::pair{std::move(t), loss};
  };
  auto [fused, fused_loss] = record(true);
  auto [plain, plain_loss] = record(false);
  expect_fused_is_plain(fused, fused_loss, plain, plain_loss, P, "row sums", true);
}

// The hash of the dropout mask, computed apart from the tape.
std::uint64_t dropout_hash(std::uint64_t seed, std::uint64_t position) {
  std::uint64_t h = (position * 0x9E3779B97F4A7C15ull) ^ seed;
  h ^= h << 13;
  h ^= h >> 7;
  h ^= h << 17;
  return h;
}

TEST(TapePrimitives, DropoutThresholdAtTheBoundary) {
  bool found_drop = false, found_keep = false;
  for (std::uint64_t pos = 0; pos < 200000 && !(found_drop && found_keep); ++pos) {
    // A rate of 0.1 corresponds to 1000 of 10000 remainders: 999 is the last one dropped and 1000
    // the first one kept. Only these two tell a strict comparison from an inclusive one.
    const std::uint64_t r = dropout_hash(42, pos) % 10000;
    if (r != 999 && r != 1000) continue;
    ActivationTape t(false);
    const NodeId in = t.constant(2.0);
    const NodeId out = t.dropout(in, 42, pos, true, 0.1);
    if (r == 999) {
      found_drop = true;
      EXPECT_EQ(t.node(out).kind, TapeOp::Constant);
      EXPECT_EQ(t.value(out), 0.0);
    } else {
      found_keep = true;
      EXPECT_EQ(t.node(out).kind, TapeOp::Mul);
      // A kept value is divided by the share that is kept, 1 - 0.1 = 0.9, so 2.0 becomes about
      // 2.22.
      EXPECT_DOUBLE_EQ(t.value(out), 2.0 / 0.9);
    }
  }
  // Without this the test would pass with nothing checked if the scan met neither remainder.
  EXPECT_TRUE(found_drop && found_keep);
  // A rate that is NaN or negative must drop nothing; these cases fix that.
  EXPECT_FALSE(dropout_drops(1, 2, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(dropout_drops(1, 2, -1.0));
}

TEST(TapePrimitives, ColumnFoldsPushThreeAndSevenNodesPerRow) {
  ActivationTape t(false);
  const std::vector<NodeList> rows{{t.constant(9.0), t.constant(1.0)}, {t.constant(9.0), t.constant(3.0)},
                                   {t.constant(9.0), t.constant(8.0)}};
  std::size_t before = t.size();
  const NodeId mean = t.accumulate_mean(t.constant(0.0), 1, rows, 3.0);
  // The starting constant is pushed inside the measured span, which accounts for the 1 before the
  // three nodes per row.
  EXPECT_EQ(t.size() - before, 1 + 3 * 3);
  EXPECT_DOUBLE_EQ(t.value(mean), 4.0);
  before = t.size();
  const NodeId var = t.accumulate_variance(t.constant(0.0), 1, mean, rows, 3.0);
  EXPECT_EQ(t.size() - before, 1 + 7 * 3);
  // Column 1 holds 1, 3 and 8 around a mean of 4, so the squares are 9, 1 and 16. Reading column 0
  // by mistake would give a mean of 9.
  EXPECT_DOUBLE_EQ(t.value(var), (9.0 + 1.0 + 16.0) / 3.0);
  before = t.size();
  t.relu(rows[0]);
  EXPECT_EQ(t.size() - before, 4u);
}

TEST(TapePrimitives, LinearAttentionReadOfAnOrthogonalQueryIsThePrior) {
  ActivationTape t(false);
  const std::vector<NodeList> keys{{t.constant(1.0), t.constant(0.0)}, {t.constant(2.0), t.constant(0.0)}};
  const std::vector<NodeList> values{{t.constant(5.0), t.constant(6.0)}, {t.constant(7.0), t.constant(8.0)}};
  const LinearAttentionState s = t.linear_attention_state(keys, values);
  EXPECT_EQ(s.key_count, 2u);
  // The keys are brought to unit length first, so 1.0 and 2.0 along the same axis add up to 2 and
  // not 3.
  EXPECT_NEAR(t.value(s.key_sum[0]), 2.0, 1e-9);
  EXPECT_NEAR(t.value(s.key_value[0][1]), 6.0 + 8.0, 1e-9);
  const NodeList x{t.constant(0.25), t.constant(-0.75)};
  // Both keys point along the first axis and the query along the second, so no value is picked up
  // and the third argument comes back unchanged.
  const NodeList y = t.linear_attention_read(NodeList{t.constant(0.0), t.constant(3.0)}, s, x);
  EXPECT_DOUBLE_EQ(t.value(y[0]), 0.25);
  EXPECT_DOUBLE_EQ(t.value(y[1]), -0.75);
  EXPECT_ANY_THROW(t.linear_attention_read(NodeList{x[0], x[1], x[0]}, s, NodeList{x[0], x[1], x[0]}));
}

TEST(TapePrimitives, PrimitiveGradientsMatchCentralDifferences) {
  std::vector<double> p;
  for (int i = 0; i < 40; ++i) p.push_back(std::sin(0.37 * i + 0.1) * 0.8);
  // Uneven factors keep the check from being empty: softmax outputs add up to 1, so their plain
  // sum would have a gradient of zero whatever the code did.
  auto sum_weighted = [](ActivationTape& t, const NodeList& nodes) {
    NodeId acc = t.constant(0.0);
    for (std::size_t i = 0; i < nodes.size(); ++i) acc = t.add(acc, t.mul(nodes[i], t.constant(0.3 + 0.1 * i)));
    return acc;
  };
  const NodeList slice3{0, 1, 2};
  const std::vector<std::pair<const char*, Build>> cases{
      {"softmax", [&](ActivationTape& t, const NodeList& x) { return sum_weighted(t, t.softmax(NodeList{x[0], x[1], x[2]})); }},
      {"dense", [&](ActivationTape& t, const NodeList& x) { return sum_weighted(t, t.dense(x, 10, 3, 2, NodeList{x[0], x[1], x[2]})); }},
      {"layer_norm", [&](ActivationTape& t, const NodeList& x) { return sum_weighted(t, t.layer_norm(x, 20, NodeList{x[0], x[1], x[2]})); }},
      {"l2_normalize", [&](ActivationTape& t, const NodeList& x) { return sum_weighted(t, t.l2_normalize(NodeList{x[0], x[1], x[2]})); }},
      {"relu", [&](ActivationTape& t, const NodeList& x) { return sum_weighted(t, t.relu(NodeList{x[0], x[3], x[5]})); }},
      {"residual_dropout", [&](ActivationTape& t, const NodeList& x) {
         return sum_weighted(t, t.residual_dropout(NodeList{x[0], x[1], x[2]}, NodeList{x[3], x[4], x[5]}, 7, 0, true));
       }},
      {"weighted_sum", [&](ActivationTape& t, const NodeList& x) {
         const std::vector<NodeList> rows{{x[2], x[3]}, {x[4], x[5]}};
         return sum_weighted(t, t.weighted_sum(NodeList{x[0], x[1]}, rows, 0, 2));
       }},
      {"linear_attention", [&](ActivationTape& t, const NodeList& x) {
         const std::vector<NodeList> keys{{x[0], x[1]}, {x[2], x[3]}};
         const std::vector<NodeList> values{{x[4], x[5]}, {x[6], x[7]}};
         const LinearAttentionState s = t.linear_attention_state(keys, values);
         return sum_weighted(t, t.linear_attention_read(NodeList{x[8], x[9]}, s, NodeList{x[10], x[11]}));
       }},
  };
  // The relu inputs are about 0.08, 0.75 and 0.74, all clear of the kink at zero. The dropout mask
  // follows from the fixed seed and positions, so the shifted runs use the same mask.
  for (const auto& [name, build] : cases) expect_tape_gradient(build, p, name);
}

// The encoder layer over enough tokens that some attention weights are
// dropped, recorded fused and plainly: the same values, gradients and
// export, bit for bit; heads of uneven width and an empty one included.
TEST(TapePrimitives, FusedEncoderLayerIsThePlainOneBitForBit) {
  for (auto [h, heads] : {std::pair<std::uint64_t, std::uint64_t>{5, 2}, {4, 1}, {2, 3}}) {
    const ActivationTape::EncoderBases bases{0, h * h + h, 2 * (h * h + h), 3 * (h * h + h), 4 * (h * h + h),
                                             4 * (h * h + h) + 4 * h * h + 4 * h + 4 * h * h + h};
    // Two layer norms of h gains and h shifts each close the parameter list, hence 4 * h.
    const std::size_t P = bases.layer_norm + 4 * h;
    auto record = [&](bool fuse) {
      ActivationTape t(false, fuse);
      NodeList params;
      for (std::size_t i = 0; i < P; ++i)
        params.push_back(t.parameter(i, std::cos(0.7 * i) * std::pow(10.0, static_cast<double>(i % 4) - 1.5)));
      std::vector<NodeList> tokens(12);
      for (std::size_t u = 0; u < tokens.size(); ++u)
        for (std::uint64_t k = 0; k < h; ++k) tokens[u].push_back(t.constant(std::sin(1.1 * u + 0.3 * k)));
      const auto out = t.encode_token_sequence(params, tokens, bases, h, heads, 29);
      NodeId loss = t.constant(0.0);
      for (std::size_t i = 0; i < out.size(); ++i)
        for (std::uint64_t k = 0; k < h; ++k) loss = t.add(loss, t.mul(out[i][k], t.constant(0.5 + i + 0.25 * k)));
      return std::pair{std::move(t), loss};
    };
    auto [fused, fused_loss] = record(true);
    auto [plain, plain_loss] = record(false);
    EXPECT_LT(fused.size(), plain.size());
    // Compared by value, so a NaN from the empty head that reached the loss would fail here.
    EXPECT_EQ(fused.value(fused_loss), plain.value(plain_loss));
    const std::vector<double> a = fused.backward(fused_loss, P), b = plain.backward(plain_loss, P);
    for (std::size_t i = 0; i < P; ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << h << " " << i;
    const ScalarGraphExport e = fused.export_scalar_graph(), f = plain.export_scalar_graph();
    EXPECT_EQ(e.opcodes, f.opcodes);
    EXPECT_EQ(e.left, f.left);
    EXPECT_EQ(e.right, f.right);
    // Bits, not values: the empty head's scores are NaN on both.
    ASSERT_EQ(e.values.size(), f.values.size());
    EXPECT_EQ(std::memcmp(e.values.data(), f.values.data(), e.values.size() * sizeof(float)), 0) << h;
  }
}

TEST(TapePrimitives, EncoderLayerGradientsAndDeterministicMasks) {
  // hidden 2, one head: q, k, v, output dense 2 -> 2 (6 each), feed-forward
  // 2 -> 8 -> 2 (24 + 18), two layer norms (8).
  const std::uint64_t h = 2;
  ActivationTape::EncoderBases bases{0, 6, 12, 18, 24, 66};
  std::vector<double> p(74);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::cos(0.9 * i) * 0.5;
  // These are the gains of the two layer norms, set close to 1 (index 66 gives about 1.094) so
  // that neither norm shrinks or flips its input. The shifts between them keep their cosine
  // values.
  for (std::size_t i : {66, 67, 70, 71}) p[i] = 1.0 + 0.1 * i / 70.0;
  const Build build = [&](ActivationTape& t, const NodeList& x) {
    const std::vector<NodeList> tokens{{t.constant(0.2), t.constant(-0.4)}, {t.constant(0.9), t.constant(0.1)}};
    const auto out = t.encode_token_sequence(x, tokens, bases, h, 1, 11);
    NodeId acc = t.constant(0.0);
    for (std::size_t i = 0; i < out.size(); ++i)
      for (std::size_t k = 0; k < h; ++k) acc = t.add(acc, t.mul(out[i][k], t.constant(0.5 + i + 0.25 * k)));
    return acc;
  };
  expect_tape_gradient(build, p, "encoder");
  // Seed and positions fix the dropout masks, so two recordings agree exactly in loss and
  // gradient. The central differences above depend on it: a mask that changed between runs would
  // swamp the small step.
  EXPECT_EQ(run(build, p), run(build, p));
}

}  // namespace
}  // namespace venlora::geo_st
