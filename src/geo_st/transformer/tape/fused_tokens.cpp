// One head of one token's attention in the tape encoder layer. Recorded
// plainly: the scale constant, per key a dot product times the scale, the
// tape softmax, dropout of every weight and the weighted sum of the value
// slices. A value-recording tape keeps it as the head's output nodes; the
// reverse step performs the plain nodes' additions slot by slot in the
// sweep's order, leaving out those that reach only constants or detached
// copies, so values and gradients are the plain recording's bit for bit.
#include <cmath>
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// The plain path, the fused values, the replay and the export all draw and rescale with this one
// rate; a different rate in any of them would make their weights disagree. Surviving weights are
// multiplied by 1 / 0.9, about 1.11.
constexpr double kTokenDropout = 0.1;

}  // namespace

// Handles units lo up to but not including hi of one head and writes only those entries of `out`,
// which the caller must have sized beforehand. Other heads can fill the rest of the same list.
void ActivationTape::attend_token_head(std::span<const NodeId> query, const std::vector<NodeList>& keys,
                                       const std::vector<NodeList>& values, std::uint64_t lo, std::uint64_t hi,
                                       std::uint64_t seed, std::uint64_t position, std::uint64_t stride,
                                       NodeList& out) {
  const std::size_t n = keys.size();
  // At least one key is needed because the maximum starts from the first score, and lo < hi keeps
  // the scale's square root above zero.
  bool fusable = fuse_ && n >= 1 && values.size() >= n && hi <= query.size() && hi <= out.size() && lo < hi &&
                 n < (std::size_t{1} << 24);
  for (std::uint64_t d = lo; d < hi && fusable; ++d) fusable = query[d] < nodes_.size();
  // Row lengths are tested before any entry is read, and `&& fusable` ends the loops at the first
  // failure, so a short row is never indexed past its end.
  for (std::size_t u = 0; u < n && fusable; ++u) {
    fusable = keys[u].size() >= hi && values[u].size() >= hi;
    for (std::uint64_t d = lo; d < hi && fusable; ++d)
      fusable = keys[u][d] < nodes_.size() && values[u][d] < nodes_.size();
  }
  if (!fusable) {
    // Pushed once, ahead of all the scores, and shared by them; a head 16 units wide gets 0.25.
    // The export has to emit it in the same place.
    const NodeId scale = constant(1.0 / std::sqrt(static_cast<double>(hi - lo)));
    NodeList scores;
    scores.reserve(n);
    for (std::size_t u = 0; u < n; ++u) {
      NodeId acc = constant(0.0);
      for (std::uint64_t d = lo; d < hi; ++d) acc = add(acc, mul(query[d], keys[u][d]));
      scores.push_back(mul(scale, acc));
    }
    NodeList w = softmax(scores);
    // The draw depends on the seed and on position + j * stride: with position 100 and stride 8,
    // key 2 draws at 116. Fused values, replay and export repeat this formula to reach the same
    // decisions.
    for (std::size_t j = 0; j < w.size(); ++j) w[j] = dropout(w[j], seed, position + j * stride, true, kTokenDropout);
    std::vector<NodeList> slices;
    slices.reserve(n);
    for (const NodeList& v : values) slices.emplace_back(v.begin() + lo, v.begin() + hi);
    const NodeList y = weighted_sum(w, slices, 0, hi - lo);
    for (std::uint64_t d = lo; d < hi; ++d) out[d] = y[d - lo];
    return;
  }
  const std::uint64_t width = hi - lo;
  FusedTokenHead rec;
  rec.count = static_cast<std::uint32_t>(n);
  rec.lo = static_cast<std::uint32_t>(lo);
  rec.hi = static_cast<std::uint32_t>(hi);
  rec.seed = seed;
  rec.position = position;
  rec.position_stride = stride;
  auto& ids = fused_.ids;
  // The record keeps offsets, not pointers, because each insert may move the table. The raw
  // pointers further down are taken only after the last insert.
  rec.query = ids.size();
  ids.insert(ids.end(), query.begin() + lo, query.begin() + hi);
  rec.keys = ids.size();
  for (const NodeList& k : keys) ids.insert(ids.end(), k.begin() + lo, k.begin() + hi);
  rec.values = ids.size();
  for (std::size_t u = 0; u < n; ++u) ids.insert(ids.end(), values[u].begin() + lo, values[u].begin() + hi);
  auto& cache = fused_.cache;
  rec.cache = cache.size();
  // Holds n exponentials, n weights after dropout, then the sum and the scale. For n = 3 these are
  // slots 0-2, 3-5, 6 and 7, and the replay reads the same layout.
  cache.resize(rec.cache + 2 * n + 2);
  double* e = cache.data() + rec.cache;
  double* kept = e + n;
  const double scale = 1.0 / std::sqrt(static_cast<double>(width));
  const std::uint32_t* q = ids.data() + rec.query;
  const std::uint32_t* k = ids.data() + rec.keys;
  const std::uint32_t* v = ids.data() + rec.values;
  std::vector<double> scores(n);
  for (std::size_t u = 0; u < n; ++u) {
    double acc = 0.0;
    for (std::uint64_t d = 0; d < width; ++d) acc = acc + nodes_[q[d]].value * nodes_[k[u * width + d]].value;
    scores[u] = scale * acc;
  }
  // The maximum is folded in the same order and with the same helper as in the exported softmax,
  // so both arrive at the same shift.
  double top = scores[0];
  for (std::size_t u = 1; u < n; ++u) top = tape_larger(top, scores[u]);
  const double shift = -1.0 * top;
  for (std::size_t u = 0; u < n; ++u) e[u] = std::exp(scores[u] + shift);
  double sum = 0.0;
  for (std::size_t u = 0; u < n; ++u) sum = sum + e[u];
  // The division and the dropout multiply stay two separate roundings, as in two plain nodes.
  // Folding them into one factor could change the last bit.
  for (std::size_t u = 0; u < n; ++u)
    kept[u] = dropout_drops(seed, position + u * stride, kTokenDropout)
                  ? 0.0
                  : (e[u] / tape_floored(sum)) * (1.0 / (1.0 - kTokenDropout));
  e[2 * n] = sum;
  e[2 * n + 1] = scale;
  VL_ASSERT(fused_.token_heads.size() < std::numeric_limits<std::uint32_t>::max(), "too many attention heads");
  const auto index = static_cast<std::uint32_t>(fused_.token_heads.size());
  // Read before the pushes below, which append the head's outputs one after another, so column c
  // is node first_node + c.
  rec.first_node = static_cast<std::uint32_t>(nodes_.size());
  fused_.token_heads.push_back(rec);
  for (std::uint64_t c = 0; c < width; ++c) {
    double acc = 0.0;
    for (std::size_t l = 0; l < n; ++l) acc = acc + kept[l] * nodes_[v[l * width + c]].value;
    out[lo + c] = push(TapeOp::FusedTokenHead, index, static_cast<std::uint32_t>(c), acc);
  }
}

// Reverse steps of the plain nodes: the weighted sum's columns from last to
// first, the dropout multiplies, the divisions, the sum chain, the
// exponentials and shifted logits, then per key from last to first the
// scaling and the dot product.
std::size_t ActivationTape::replay_fused_token_head(std::uint32_t index, std::vector<double>& adjoint) const {
  const FusedTokenHead& rec = fused_.token_heads[index];
  const std::size_t n = rec.count;
  const std::uint64_t width = rec.hi - rec.lo;
  const std::uint32_t* q = fused_.ids.data() + rec.query;
  const std::uint32_t* k = fused_.ids.data() + rec.keys;
  const std::uint32_t* v = fused_.ids.data() + rec.values;
  const double* e = fused_.cache.data() + rec.cache;
  const double* kept = e + n;
  const double sum = e[2 * n], scale = e[2 * n + 1];
  std::vector<double>& kept_adjoint = scratch_[kTokenKept];
  std::vector<double>& exp_adjoint = scratch_[kTokenExps];
  // Cleared because the loop below accumulates into it. The other buffer is only resized, since
  // each of its entries is assigned before it is added to.
  kept_adjoint.assign(n, 0.0);
  exp_adjoint.resize(n);
  double* a = adjoint.data();
  // The weights' adjoints must be complete over all columns before the softmax steps start, so
  // this loop stands apart from the next one.
  for (std::uint64_t c = width; c-- > 0;) {
    const double gc = 0.0 + a[rec.first_node + c];
    for (std::size_t l = n; l-- > 0;) {
      kept_adjoint[l] += nodes_[v[l * width + c]].value * gc;
      a[v[l * width + c]] += kept[l] * gc;
    }
  }
  const double multiplier = 1.0 / (1.0 - kTokenDropout);
  const double d = tape_floored(sum);
  double sum_adjoint = 0.0;
  for (std::size_t l = n; l-- > 0;) {
    // A dropped weight is a new constant: nothing reaches the softmax.
    const bool dropped = dropout_drops(rec.seed, rec.position + l * rec.position_stride, kTokenDropout);
    const double g = dropped ? 0.0 : 0.0 + multiplier * kept_adjoint[l];
    exp_adjoint[l] = 0.0 + g / d;
    // Quotient rule for e / d: with e = 1, d = 4 and g = 8 the exponential receives 2 and the sum
    // -8 * 1 / 16 = -0.5.
    sum_adjoint -= g * e[l] / (d * d);
  }
  // Each exponential enters the sum with factor 1, so each receives the whole adjoint of the sum.
  // That adjoint is final only after every division has been handled, hence the separate loop.
  for (std::size_t l = n; l-- > 0;) exp_adjoint[l] += l + 1 == n ? sum_adjoint : 0.0 + sum_adjoint;
  for (std::size_t u = n; u-- > 0;) {
    // The exponential is its own derivative, so the cached e[u] serves as the factor. Nothing is
    // passed on to the maximum, because the shift was built from a detached copy.
    const double logit = 0.0 + (0.0 + exp_adjoint[u] * e[u]);
    const double gm = 0.0 + (0.0 + scale * logit);
    for (std::uint64_t dd = width; dd-- > 0;) {
      // The query's slot is updated before the key's. If one node serves as both, or appears under
      // several keys, this order decides how its sum is rounded.
      a[q[dd]] += nodes_[k[u * width + dd]].value * gm;
      a[k[u * width + dd]] += nodes_[q[dd]].value * gm;
    }
  }
  return rec.first_node;
}

void ActivationTape::export_fused_token_head(GraphWriter& w, std::uint32_t index) const {
  const FusedTokenHead& rec = fused_.token_heads[index];
  const std::size_t n = rec.count;
  const std::uint64_t width = rec.hi - rec.lo;
  const std::uint32_t* q = fused_.ids.data() + rec.query;
  const std::uint32_t* k = fused_.ids.data() + rec.keys;
  const std::uint32_t* v = fused_.ids.data() + rec.values;
  // Computed with the same expression as in the recording, so it equals the cached scale.
  const double scale_value = 1.0 / std::sqrt(static_cast<double>(width));
  const std::uint32_t scale = w.emit(TapeOp::Constant, 0, 0, scale_value);
  std::vector<std::uint32_t> score(n), ex(n), weight(n);
  std::vector<double> score_value(n), ex_value(n), weight_value(n);
  for (std::size_t u = 0; u < n; ++u) {
    std::uint32_t acc = w.emit(TapeOp::Constant, 0, 0, 0.0);
    double acc_value = 0.0;
    for (std::uint64_t d = 0; d < width; ++d) {
      const double product = nodes_[q[d]].value * nodes_[k[u * width + d]].value;
      const std::uint32_t m = w.emit(TapeOp::Mul, w.index[q[d]], w.index[k[u * width + d]], product);
      acc_value = acc_value + product;
      acc = w.emit(TapeOp::Add, acc, m, acc_value);
    }
    score_value[u] = scale_value * acc_value;
    score[u] = w.emit(TapeOp::Mul, scale, acc, score_value[u]);
  }
  // Gives the weights before dropout; the next loop replaces their indices and values in place.
  w.emit_softmax(n, score.data(), score_value.data(), ex.data(), ex_value.data(), weight.data(), weight_value.data());
  for (std::size_t u = 0; u < n; ++u) {
    if (dropout_drops(rec.seed, rec.position + u * rec.position_stride, kTokenDropout)) {
      // A dropped weight becomes one new zero constant, which cuts the link to its division node.
      // A surviving one gets a constant and a multiply, so the number of nodes per key depends on
      // the draw.
      weight[u] = w.emit(TapeOp::Constant, 0, 0, 0.0);
      weight_value[u] = 0.0;
      continue;
    }
    const double multiplier = 1.0 / (1.0 - kTokenDropout);
    const std::uint32_t c = w.emit(TapeOp::Constant, 0, 0, multiplier);
    weight_value[u] = weight_value[u] * multiplier;
    weight[u] = w.emit(TapeOp::Mul, weight[u], c, weight_value[u]);
  }
  for (std::uint64_t c = 0; c < width; ++c) {
    std::uint32_t acc = w.emit(TapeOp::Constant, 0, 0, 0.0);
    double acc_value = 0.0;
    // Dropped keys are not skipped: they still get their multiply and add with a zero weight, so
    // every column has 1 + 2n nodes.
    for (std::size_t l = 0; l < n; ++l) {
      const double product = weight_value[l] * nodes_[v[l * width + c]].value;
      const std::uint32_t m = w.emit(TapeOp::Mul, weight[l], w.index[v[l * width + c]], product);
      acc_value = acc_value + product;
      acc = w.emit(TapeOp::Add, acc, m, acc_value);
    }
    // Later nodes refer to the column's final add through this entry. With n >= 1 it is never the
    // starting constant.
    w.index[rec.first_node + c] = acc;
  }
}

}  // namespace venlora::geo_st
