// Softmax attention of one query over copies of shared key and value rows.
// Recorded plainly (structure-only tapes, rows that are not fused) it is:
// the copies, then per head the dot-product scores (plus a bias node per
// key), the tape softmax and the weighted sum of the value slices. A
// value-recording tape keeps it as the query's output nodes; the reverse
// step below performs the additions of the plain nodes slot by slot in the
// order the sweep would, so values and gradients are the plain recording's
// bit for bit. Nodes whose adjoints reach only constants or detached copies
// (the softmax shift, the running maximum) are left out: they add zeros.
#include <algorithm>
#include <cmath>
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

NodeList ActivationTape::attend_plainly(std::span<const NodeId> query, std::span<const SharedDenseRow> keys,
                                        std::span<const SharedDenseRow> values, std::span<const NodeId> biases,
                                        std::uint64_t heads, bool interleaved) {
  const std::size_t n = keys.size();
  std::vector<NodeList> k(n), v(n);
  if (interleaved) {
    for (std::size_t j = 0; j < n; ++j) {
      k[j] = dense_copy(keys[j]);
      v[j] = dense_copy(values[j]);
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) k[j] = dense_copy(keys[j]);
    for (std::size_t j = 0; j < n; ++j) v[j] = dense_copy(values[j]);
  }
  const std::uint64_t width = query.size();
  NodeList out(width, 0);
  for (std::uint64_t g = 0; g < heads; ++g) {
    const std::uint64_t lo = g * width / heads, hi = (g + 1) * width / heads;
    NodeList scores;
    scores.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      VL_ASSERT(k[j].size() >= hi && v[j].size() >= hi, "attention row shorter than its query");
      const NodeId s = dot(query.subspan(lo, hi - lo), std::span<const NodeId>(k[j]).subspan(lo, hi - lo));
      scores.push_back(biases.empty() ? s : add(s, biases[j]));
    }
    const NodeList w = softmax(scores);
    std::vector<NodeList> slices;
    slices.reserve(n);
    for (const NodeList& row : v) slices.emplace_back(row.begin() + lo, row.begin() + hi);
    const NodeList y = weighted_sum(w, slices, 0, hi - lo);
    std::copy(y.begin(), y.end(), out.begin() + static_cast<std::ptrdiff_t>(lo));
  }
  return out;
}

NodeList ActivationTape::attend(std::span<const NodeId> query, std::span<const SharedDenseRow> keys,
                                std::span<const SharedDenseRow> values, std::span<const NodeId> biases,
                                std::uint64_t heads, bool interleaved) {
  VL_ASSERT(heads >= 1, "attention requires at least one head");
  VL_ASSERT(keys.size() == values.size() && !keys.empty(), "attention requires as many values as keys");
  VL_ASSERT(biases.empty() || biases.size() == keys.size(), "attention requires one bias per key");
  const std::size_t n = keys.size();
  const std::uint64_t width = query.size();
  bool fusable = fuse_ && width >= 1 && heads <= width && n < (std::size_t{1} << 24) &&
                 width < (std::uint64_t{1} << 20);
  for (NodeId q : query) fusable = fusable && q < nodes_.size();
  for (NodeId b : biases) fusable = fusable && b < nodes_.size();
  for (std::size_t j = 0; j < n && fusable; ++j)
    for (SharedDenseRow r : {keys[j], values[j]}) {
      VL_ASSERT(r < fused_.rows.size(), "shared dense row out of range");
      fusable = fusable && fused_.rows[r].fused && fused_.layers[fused_.rows[r].layer].n_out == width;
    }
  if (!fusable) return attend_plainly(query, keys, values, biases, heads, interleaved);

  FusedAttentionQuery rec;
  rec.count = static_cast<std::uint32_t>(n);
  rec.width = static_cast<std::uint32_t>(width);
  rec.heads = static_cast<std::uint32_t>(heads);
  rec.biased = !biases.empty();
  rec.interleaved = interleaved;
  auto& ids = fused_.ids;
  rec.query = ids.size();
  ids.insert(ids.end(), query.begin(), query.end());
  rec.keys = ids.size();
  ids.insert(ids.end(), keys.begin(), keys.end());
  rec.values = ids.size();
  ids.insert(ids.end(), values.begin(), values.end());
  rec.biases = ids.size();
  ids.insert(ids.end(), biases.begin(), biases.end());
  auto& cache = fused_.cache;
  rec.cache = cache.size();
  cache.resize(rec.cache + 2 * n * heads + heads);
  double* e = cache.data() + rec.cache;
  const double* outputs = fused_.row_outputs.data();
  std::vector<double>& q = scratch_[kAttendQuery];
  std::vector<double>& y = scratch_[kAttendOutputs];
  std::vector<double>& scores = scratch_[kAttendScores];
  std::vector<const double*>& rows = row_pointers_;
  if (q.size() < width) q.resize(width);
  if (y.size() < width) y.resize(width);
  if (scores.size() < n) scores.resize(n);
  for (std::uint64_t u = 0; u < width; ++u) q[u] = nodes_[query[u]].value;
  // The key rows, then the value rows.
  rows.resize(2 * n);
  for (std::size_t j = 0; j < n; ++j) {
    rows[j] = outputs + fused_.rows[keys[j]].outputs;
    rows[n + j] = outputs + fused_.rows[values[j]].outputs;
  }
  for (std::uint64_t g = 0; g < heads; ++g) {
    const std::uint64_t lo = g * width / heads, hi = (g + 1) * width / heads;
    double* eg = e + 2 * n * g;
    double* wg = eg + n;
    // Four keys' dot products side by side, each in its own order.
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const double *k0 = rows[j], *k1 = rows[j + 1], *k2 = rows[j + 2], *k3 = rows[j + 3];
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (std::uint64_t u = lo; u < hi; ++u) {
        const double qu = q[u];
        s0 = s0 + qu * k0[u];
        s1 = s1 + qu * k1[u];
        s2 = s2 + qu * k2[u];
        s3 = s3 + qu * k3[u];
      }
      scores[j] = s0, scores[j + 1] = s1, scores[j + 2] = s2, scores[j + 3] = s3;
    }
    for (; j < n; ++j) {
      const double* key = rows[j];
      double s = 0.0;
      for (std::uint64_t u = lo; u < hi; ++u) s = s + q[u] * key[u];
      scores[j] = s;
    }
    if (rec.biased)
      for (std::size_t b = 0; b < n; ++b) scores[b] = scores[b] + nodes_[biases[b]].value;
    double top = scores[0];
    for (std::size_t j = 1; j < n; ++j) top = tape_larger(top, scores[j]);
    const double shift = -1.0 * top;
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) eg[j] = std::exp(scores[j] + shift);
    for (std::size_t j = 0; j < n; ++j) sum = sum + eg[j];
    for (std::size_t j = 0; j < n; ++j) wg[j] = eg[j] / tape_floored(sum);
    e[2 * n * heads + g] = sum;
    // Four output columns side by side, each summed over the keys in order.
    const double* const* value_rows = rows.data() + n;
    std::uint64_t c = lo;
    for (; c + 4 <= hi; c += 4) {
      double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
      for (std::size_t v = 0; v < n; ++v) {
        const double* row = value_rows[v] + c;
        const double wv = wg[v];
        a0 = a0 + wv * row[0];
        a1 = a1 + wv * row[1];
        a2 = a2 + wv * row[2];
        a3 = a3 + wv * row[3];
      }
      y[c] = a0, y[c + 1] = a1, y[c + 2] = a2, y[c + 3] = a3;
    }
    for (; c < hi; ++c) {
      double acc = 0.0;
      for (std::size_t v = 0; v < n; ++v) acc = acc + wg[v] * value_rows[v][c];
      y[c] = acc;
    }
  }
  VL_ASSERT(fused_.queries.size() < std::numeric_limits<std::uint32_t>::max(), "too many attention queries");
  const auto index = static_cast<std::uint32_t>(fused_.queries.size());
  rec.first_node = static_cast<std::uint32_t>(nodes_.size());
  fused_.queries.push_back(rec);
  NodeList out;
  push_run(TapeOp::FusedAttention, index, 0, y.data(), width, out);
  return out;
}

// The plain nodes' reverse steps, heads from last to first. Per head: the
// weighted sums' columns from last to first (every multiply of a column
// gets 0 + its adjoint); the divisions; the sum chain (its last term gets
// the sum's adjoint, the others 0 + it); the exponentials and shifted
// logits; the biases and dot products per key from last to first. Then the
// copies' chains in the reverse of their order.
std::size_t ActivationTape::replay_fused_attention(std::uint32_t index, std::vector<double>& adjoint) const {
  const FusedAttentionQuery& rec = fused_.queries[index];
  const std::size_t n = rec.count;
  const std::uint64_t width = rec.width, heads = rec.heads;
  const std::uint32_t* query = fused_.ids.data() + rec.query;
  const std::uint32_t* keys = fused_.ids.data() + rec.keys;
  const std::uint32_t* values = fused_.ids.data() + rec.values;
  const std::uint32_t* biases = fused_.ids.data() + rec.biases;
  const double* cache = fused_.cache.data() + rec.cache;
  const double* outputs = fused_.row_outputs.data();
  std::vector<double>& key_adjoint = scratch_[kAttentionKeys];
  std::vector<double>& value_adjoint = scratch_[kAttentionValues];
  std::vector<double>& weight_adjoint = scratch_[kAttentionWeights];
  std::vector<double>& exp_adjoint = scratch_[kAttentionExps];
  std::vector<double>& q = scratch_[kAttentionQuery];
  key_adjoint.assign(n * width, 0.0);
  value_adjoint.assign(n * width, 0.0);
  weight_adjoint.resize(n);
  exp_adjoint.resize(n);
  q.resize(width);
  for (std::uint64_t u = 0; u < width; ++u) q[u] = nodes_[query[u]].value;
  double* a = adjoint.data();
  std::vector<double>& column_adjoint = scratch_[kAttentionColumns];
  std::vector<double>& score_adjoint = scratch_[kAttentionScores];
  if (column_adjoint.size() < width) column_adjoint.resize(width);
  if (score_adjoint.size() < n) score_adjoint.resize(n);
  // Query nodes that are consecutive and no bias may take their additions
  // key by key in registers: no other addition of the step reaches them.
  bool query_run = true;
  for (std::uint64_t u = 0; u < width && query_run; ++u) query_run = query[u] == query[0] + u;
  for (std::size_t j = 0; j < n && query_run && rec.biased; ++j)
    query_run = biases[j] < query[0] || biases[j] >= query[0] + width;
  for (std::uint64_t g = heads; g-- > 0;) {
    const std::uint64_t lo = g * width / heads, hi = (g + 1) * width / heads;
    const double* e = cache + 2 * n * g;
    const double* w = e + n;
    const double sum = cache[2 * n * heads + g];
    std::fill(weight_adjoint.begin(), weight_adjoint.end(), 0.0);
    // Per key, the columns from last to first: each weight's additions in
    // the column order, each value slot's one addition.
    double* gc = column_adjoint.data();
    for (std::uint64_t c = lo; c < hi; ++c) gc[c] = 0.0 + a[rec.first_node + c];
    for (std::size_t j = n; j-- > 0;) {
      const double* value = outputs + fused_.rows[values[j]].outputs;
      double* value_slots = value_adjoint.data() + j * width;
      const double wj = w[j];
      double acc = weight_adjoint[j];
      for (std::uint64_t c = hi; c-- > lo;) {
        acc += value[c] * gc[c];
        value_slots[c] += wj * gc[c];
      }
      weight_adjoint[j] = acc;
    }
    const double d = tape_floored(sum);
    double sum_adjoint = 0.0;
    for (std::size_t j = n; j-- > 0;) {
      exp_adjoint[j] = 0.0 + weight_adjoint[j] / d;
      sum_adjoint -= weight_adjoint[j] * e[j] / (d * d);
    }
    for (std::size_t j = n; j-- > 0;) exp_adjoint[j] += j + 1 == n ? sum_adjoint : 0.0 + sum_adjoint;
    for (std::size_t j = n; j-- > 0;) {
      const double logit = 0.0 + (0.0 + exp_adjoint[j] * e[j]);
      double gs = logit;
      if (rec.biased) {
        gs = 0.0 + logit;
        a[biases[j]] += logit;
      }
      const double gm = 0.0 + gs;
      const double* key = outputs + fused_.rows[keys[j]].outputs;
      if (query_run) {
        score_adjoint[j] = gm;
        for (std::uint64_t u = hi; u-- > lo;) key_adjoint[j * width + u] += q[u] * gm;
        continue;
      }
      for (std::uint64_t u = hi; u-- > lo;) {
        a[query[u]] += key[u] * gm;
        key_adjoint[j * width + u] += q[u] * gm;
      }
    }
    if (query_run) {
      // Each query slot's additions keys from last to first, as above.
      double* slots = a + query[0];
      std::uint64_t u = lo;
      for (; u + 4 <= hi; u += 4) {
        double s0 = slots[u], s1 = slots[u + 1], s2 = slots[u + 2], s3 = slots[u + 3];
        for (std::size_t j = n; j-- > 0;) {
          const double* key = outputs + fused_.rows[keys[j]].outputs + u;
          const double gj = score_adjoint[j];
          s0 += key[0] * gj;
          s1 += key[1] * gj;
          s2 += key[2] * gj;
          s3 += key[3] * gj;
        }
        slots[u] = s0, slots[u + 1] = s1, slots[u + 2] = s2, slots[u + 3] = s3;
      }
      for (; u < hi; ++u) {
        double acc = slots[u];
        for (std::size_t j = n; j-- > 0;) acc += outputs[fused_.rows[keys[j]].outputs + u] * score_adjoint[j];
        slots[u] = acc;
      }
    }
  }
  std::vector<DenseCopy>& copies = copy_scratch_;
  copies.clear();
  if (rec.interleaved) {
    for (std::size_t j = n; j-- > 0;) {
      copies.push_back({values[j], value_adjoint.data() + j * width});
      copies.push_back({keys[j], key_adjoint.data() + j * width});
    }
  } else {
    for (std::size_t j = n; j-- > 0;) copies.push_back({values[j], value_adjoint.data() + j * width});
    for (std::size_t j = n; j-- > 0;) copies.push_back({keys[j], key_adjoint.data() + j * width});
  }
  replay_dense_copies(copies, adjoint);
  return rec.first_node;
}

}  // namespace venlora::geo_st
