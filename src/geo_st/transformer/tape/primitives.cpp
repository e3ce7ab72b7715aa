// The layer primitives of the tape. Their push order is part of what they
// compute: the export runs nodes in that order and dropout positions count on
// the loops as written.
#include <cmath>
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

NodeId ActivationTape::param_node(std::span<const NodeId> params, std::uint64_t index) const {
  VL_ASSERT(index < params.size(), "parameter entry out of range");
  return params[index];
}

NodeList ActivationTape::softmax(std::span<const NodeId> logits) {
  VL_ASSERT(!logits.empty(), "softmax requires at least one logit");
  NodeId m = logits[0];
  for (std::size_t i = 1; i < logits.size(); ++i) m = max(m, logits[i]);
  // The shift does not change the result, so no gradient flows through it.
  const NodeId minus = constant(-1.0);
  const NodeId shift = mul(minus, detach(m));
  NodeList e;
  e.reserve(logits.size());
  for (NodeId x : logits) e.push_back(exp(add(x, shift)));
  NodeId sum = constant(0.0);
  for (NodeId v : e) sum = add(sum, v);
  NodeList w;
  w.reserve(e.size());
  for (NodeId v : e) w.push_back(div(v, sum));
  return w;
}

NodeList ActivationTape::layer_norm(std::span<const NodeId> params, std::uint64_t base,
                                    std::span<const NodeId> inputs) {
  const std::size_t n = inputs.size();
  const NodeId r = constant(1.0 / static_cast<double>(n));
  NodeId mean = constant(0.0);
  for (NodeId x : inputs) mean = add(mean, mul(x, r));
  NodeId var = constant(0.0);
  for (NodeId x : inputs) {
    const NodeId minus = constant(-1.0);
    const NodeId c = add(x, mul(mean, minus));
    var = add(var, mul(mul(c, c), r));
  }
  const NodeId eps = constant(1e-5);
  const NodeId std_dev = sqrt(add(var, eps));
  NodeList out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId minus = constant(-1.0);
    const NodeId centred = add(inputs[i], mul(mean, minus));
    const NodeId scaled = mul(div(centred, std_dev), param_node(params, base + i));
    out.push_back(add(scaled, param_node(params, base + n + i)));
  }
  return out;
}

NodeList ActivationTape::l2_normalize(std::span<const NodeId> inputs) {
  NodeId acc = constant(1e-12);
  for (NodeId x : inputs) acc = add(acc, mul(x, x));
  const NodeId norm = sqrt(acc);
  NodeList out;
  out.reserve(inputs.size());
  for (NodeId x : inputs) out.push_back(div(x, norm));
  return out;
}

NodeList ActivationTape::relu(std::span<const NodeId> inputs) {
  NodeList out;
  out.reserve(inputs.size());
  for (NodeId x : inputs) out.push_back(max(x, constant(0.0)));
  return out;
}

bool dropout_drops(std::uint64_t seed, std::uint64_t position, double rate) {
  std::uint64_t h = (position * 0x9E3779B97F4A7C15ull) ^ seed;
  h ^= h << 13;
  h ^= h >> 7;
  h ^= h << 17;
  const double scaled = std::round(10000.0 * rate);
  std::uint64_t threshold = 0;
  if (scaled >= 18446744073709551616.0) threshold = std::numeric_limits<std::uint64_t>::max();
  else if (scaled > 0.0) threshold = static_cast<std::uint64_t>(scaled);
  return h % 10000 < threshold;
}

NodeId ActivationTape::dropout(NodeId input, std::uint64_t seed, std::uint64_t position, bool training,
                               double rate) {
  if (!training) return input;
  if (dropout_drops(seed, position, rate)) return constant(0.0);
  return mul(input, constant(1.0 / (1.0 - rate)));
}

NodeList ActivationTape::residual_dropout(std::span<const NodeId> x, std::span<const NodeId> y, std::uint64_t seed,
                                          std::uint64_t position_base, bool training) {
  const std::size_t n = std::min(x.size(), y.size());
  NodeList out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(add(x[i], dropout(y[i], seed, position_base + i, training, 0.1)));
  return out;
}

NodeList ActivationTape::weighted_sum(std::span<const NodeId> weights, const std::vector<NodeList>& rows,
                                      std::uint64_t lo, std::uint64_t hi) {
  const std::size_t used = std::min(weights.size(), rows.size());
  for (std::size_t l = 0; l < used; ++l) VL_ASSERT(rows[l].size() >= hi, "weighted sum row shorter than its range");
  NodeList out;
  out.reserve(hi > lo ? hi - lo : 0);
  for (std::uint64_t i = lo; i < hi; ++i) {
    NodeId acc = constant(0.0);
    for (std::size_t l = 0; l < used; ++l) acc = add(acc, mul(weights[l], rows[l][i]));
    out.push_back(acc);
  }
  return out;
}

std::vector<NodeList> ActivationTape::encode_token_sequence(std::span<const NodeId> params,
                                                            const std::vector<NodeList>& tokens,
                                                            const EncoderBases& bases, std::uint64_t hidden,
                                                            std::uint64_t heads, std::uint64_t seed) {
  VL_ASSERT(heads >= 1, "encoder layer requires at least one head");
  const std::uint64_t h = hidden;
  const std::size_t count = tokens.size();
  std::vector<NodeList> queries, keys, values;
  queries.reserve(count);
  keys.reserve(count);
  values.reserve(count);
  for (const NodeList& t : tokens) queries.push_back(dense(params, bases.query, h, h, t));
  for (const NodeList& t : tokens) keys.push_back(dense(params, bases.key, h, h, t));
  for (const NodeList& t : tokens) values.push_back(dense(params, bases.value, h, h, t));
  const std::uint64_t attention_seed = seed ^ 0x6A09E667F3BCC909ull;
  const std::uint64_t feed_forward_seed = seed ^ 0xA5A5A5A5A5A5A5A5ull;
  std::vector<NodeList> out;
  out.reserve(count);
  for (std::size_t t = 0; t < count; ++t) {
    NodeList attention(h, constant(0.0));
    for (std::uint64_t g = 0; g < heads; ++g)
      attend_token_head(queries[t], keys, values, g * h / heads, (g + 1) * h / heads, attention_seed,
                        g + t * count * heads, heads, attention);
    const NodeList p = dense(params, bases.output, h, h, attention);
    const NodeList res1 = residual_dropout(tokens[t], p, seed, t * h, true);
    const NodeList norm1 = layer_norm(params, bases.layer_norm, res1);
    const NodeList ff1 = dense(params, bases.feed_forward, h, 4 * h, norm1);
    const NodeList act = relu(ff1);
    const NodeList ff2 = dense(params, bases.feed_forward + 4 * h * h + 4 * h, 4 * h, h, act);
    const NodeList res2 = residual_dropout(norm1, ff2, feed_forward_seed, t * h, true);
    out.push_back(layer_norm(params, bases.layer_norm + 2 * h, res2));
  }
  return out;
}

NodeId ActivationTape::accumulate_mean(NodeId acc, std::size_t c, const std::vector<NodeList>& rows, double n) {
  for (const NodeList& r : rows) {
    VL_ASSERT(c < r.size(), "accumulated column beyond its row");
    const NodeId inverse = constant(1.0 / n);
    acc = add(acc, mul(r[c], inverse));
  }
  return acc;
}

NodeId ActivationTape::accumulate_variance(NodeId acc, std::size_t c, NodeId mean, const std::vector<NodeList>& rows,
                                           double n) {
  for (const NodeList& r : rows) {
    VL_ASSERT(c < r.size(), "accumulated column beyond its row");
    const NodeId minus = constant(-1.0);
    const NodeId d = add(r[c], mul(mean, minus));
    const NodeId q = mul(d, d);
    const NodeId inverse = constant(1.0 / n);
    acc = add(acc, mul(q, inverse));
  }
  return acc;
}

LinearAttentionState ActivationTape::linear_attention_state(const std::vector<NodeList>& keys,
                                                            const std::vector<NodeList>& values) {
  std::vector<NodeList> normalised;
  normalised.reserve(keys.size());
  for (const NodeList& k : keys) normalised.push_back(l2_normalize(k));
  const std::size_t width = normalised.empty() ? 0 : normalised[0].size();
  for (const NodeList& k : normalised) VL_ASSERT(k.size() >= width, "linear attention key shorter than the first");
  LinearAttentionState state;
  state.key_sum.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    NodeId acc = constant(0.0);
    for (const NodeList& k : normalised) acc = add(acc, k[i]);
    state.key_sum.push_back(acc);
  }
  const std::size_t pairs = std::min(normalised.size(), values.size());
  for (std::size_t l = 0; l < pairs; ++l) VL_ASSERT(values[l].size() >= width, "linear attention value too short");
  state.key_value.assign(width, NodeList{});
  for (std::size_t d = 0; d < width; ++d) {
    state.key_value[d].reserve(width);
    for (std::size_t j = 0; j < width; ++j) {
      NodeId acc = constant(0.0);
      for (std::size_t l = 0; l < pairs; ++l) acc = add(acc, mul(normalised[l][d], values[l][j]));
      state.key_value[d].push_back(acc);
    }
  }
  state.key_count = keys.size();
  return state;
}

NodeList ActivationTape::linear_attention_read(std::span<const NodeId> query, const LinearAttentionState& state,
                                               std::span<const NodeId> prior) {
  const std::size_t n = query.size();
  VL_ASSERT(n <= state.key_sum.size(), "linear attention query wider than its state");
  VL_ASSERT(prior.size() >= n, "linear attention prior shorter than its query");
  const NodeList q = l2_normalize(query);
  const NodeId count = constant(static_cast<double>(state.key_count));
  const NodeId den = add(dot(q, state.key_sum), count);
  NodeList out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    NodeId num = mul(count, prior[i]);
    for (std::size_t k = 0; k < n; ++k) num = add(num, mul(q[k], state.key_value[k][i]));
    out.push_back(div(num, den));
  }
  return out;
}

}  // namespace venlora::geo_st
