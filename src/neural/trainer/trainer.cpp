#include "neural/trainer/trainer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/backend.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/workload.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::trainer {

namespace {

// A generator seeded with s starts at mix(s + gamma); a draw is
// f64(mix(state += gamma)) * 2^-64, drawn once more when not above 0.
class PriorStream {
 public:
  explicit PriorStream(std::uint64_t seed) : gen_(SplitMix64(seed).next_u64()) {}
  double next() {
    double u = unit(gen_.next_u64());
    if (u <= 0.0) u = unit(gen_.next_u64());
    return u;
  }

 private:
  static double unit(std::uint64_t bits) { return static_cast<double>(bits) * 0x1.0p-64; }
  SplitMix64 gen_;
};

// Sum of the squares, each square in 32-bit, summed in 64-bit.
double squared_norm(std::span<const float> w) {
  double q = 0.0;
  for (float v : w) q += static_cast<double>(v * v);
  return q;
}

// Sum of the squares in 64-bit throughout: no square of a 32-bit value
// overflows or underflows, and none is rounded to 32 bits.
double wide_squared_norm(std::span<const float> w) {
  double q = 0.0;
  for (float v : w) q += static_cast<double>(v) * static_cast<double>(v);
  return q;
}

// The unit the trainer works in: the targets' standard deviation (over the
// samples), their magnitude when they are all equal, 1 when they are all zero
// or there are none. In that unit the prior strength weighs against an id's
// samples alike, whatever unit the caller measures the target in.
double target_unit(std::span<const float> target) {
  if (target.empty()) return 1.0;
  const auto [lowest, highest] = std::minmax_element(target.begin(), target.end());
  if (*lowest == *highest) {
    const double magnitude = std::fabs(static_cast<double>(*lowest));
    return magnitude > 0.0 ? magnitude : 1.0;
  }
  // Finite 32-bit values: neither the sum nor the squares overflow in 64-bit,
  // and unequal values leave a positive spread.
  const double count = static_cast<double>(target.size());
  double sum = 0.0;
  for (float t : target) sum += static_cast<double>(t);
  const double mean = sum / count;
  double squares = 0.0;
  for (float t : target) {
    const double d = static_cast<double>(t) - mean;
    squares += d * d;
  }
  return std::sqrt(squares / count);
}

// The entities in ascending id order, in flat arrays.
struct Entities {
  std::size_t count = 0;
  std::size_t dim = 0;
  std::vector<std::uint64_t> ids;
  std::vector<double> mean;
  std::vector<double> weight;
  std::vector<float> prior;      // count x dim
  std::vector<float> embedding;  // count x dim

  std::span<const float> prior_of(std::size_t e) const { return {prior.data() + e * dim, dim}; }
  std::span<float> embedding_of(std::size_t e) { return {embedding.data() + e * dim, dim}; }
  std::span<const float> embedding_of(std::size_t e) const { return {embedding.data() + e * dim, dim}; }
};

// Mean targets are in `unit`s.
Entities group_samples(std::span<const std::uint64_t> ids, std::span<const float> target, std::size_t dim,
                       double unit) {
  std::unordered_map<std::uint64_t, std::size_t> slot;
  std::vector<std::uint64_t> seen;
  std::vector<double> sum;
  std::vector<std::uint64_t> count;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto [it, inserted] = slot.try_emplace(ids[i], seen.size());
    if (inserted) {
      seen.push_back(ids[i]);
      sum.push_back(0.0);
      count.push_back(0);
    }
    sum[it->second] += static_cast<double>(target[i]);
    count[it->second] += 1;
  }
  std::vector<std::size_t> order(seen.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return seen[a] < seen[b]; });
  Entities e;
  e.count = seen.size();
  e.dim = dim;
  e.ids.resize(e.count);
  e.mean.resize(e.count);
  e.weight.resize(e.count);
  for (std::size_t k = 0; k < e.count; ++k) {
    const std::size_t g = order[k];
    e.ids[k] = seen[g];
    e.mean[k] = sum[g] / static_cast<double>(count[g]) / unit;
    e.weight[k] = static_cast<double>(count[g]);
  }
  return e;
}

// The minimiser of lambda |x - a|^2 + n (mean - b - w . x)^2 moves x from a
// along w only: x = a + w n (mean - b - w . a) / (lambda + n q), with q the
// 64-bit squared norm of w. Written this way nothing cancels: the equal form
// v / lambda - w n (w . v) / ((n q + lambda) lambda) subtracts two terms of
// order n |mean - b| |w| / lambda to leave one of order |mean - b| / |w|,
// which loses every digit once n q / lambda nears the precision.
void step_entity(std::span<const float> a, std::span<float> x, double mean, double n, std::span<const float> w,
                 double b, double lambda, double q) {
  const std::size_t dim = a.size();
  if (!(q > 0.0)) {
    std::copy(a.begin(), a.end(), x.begin());
    return;
  }
  double wa = 0.0;
  for (std::size_t k = 0; k < dim; ++k) wa += static_cast<double>(w[k]) * static_cast<double>(a[k]);
  const double t = n * (mean - b - wa) / (lambda + n * q);
  for (std::size_t k = 0; k < dim; ++k)
    x[k] = static_cast<float>(static_cast<double>(a[k]) + t * static_cast<double>(w[k]));
}

// G = sum n x x^T + 0.01 I and r = sum n (mean - b) x, on the CPU in 64-bit
// (upper triangle accumulated, then mirrored) or through the dense kernel.
NeuralStatus normal_equations(const Entities& e, double b, const accelerator::BackendSelection& backend,
                              std::vector<double>& g, std::vector<double>& r) {
  const std::size_t dim = e.dim;
  g.assign(dim * dim, 0.0);
  r.assign(dim, 0.0);
  const std::uint64_t work = memory::saturating_mul(memory::saturating_mul(e.count, dim), dim);
  if (nn::takes_accelerated_path(backend, work)) {
    // Inputs: row j holds component j of every scaled vector sqrt(n) x;
    // weights: row e holds entity e's scaled vector, then (mean - b) sqrt(n).
    std::vector<std::vector<float>> inputs(dim, std::vector<float>(e.count));
    std::vector<float> weights(e.count * (dim + 1));
    for (std::size_t k = 0; k < e.count; ++k) {
      const float root = static_cast<float>(std::sqrt(e.weight[k]));
      auto x = e.embedding_of(k);
      for (std::size_t j = 0; j < dim; ++j) {
        const float scaled = root * x[j];
        inputs[j][k] = scaled;
        weights[k * (dim + 1) + j] = scaled;
      }
      weights[k * (dim + 1) + dim] = static_cast<float>((e.mean[k] - b) * std::sqrt(e.weight[k]));
    }
    std::vector<float> biases(dim + 1, 0.0f);
    auto out = from_accelerator(accelerator::run_dense_layer(backend, inputs, weights, biases));
    if (!out) return std::unexpected(std::move(out.error()));
    for (std::size_t i = 0; i < dim; ++i) {
      for (std::size_t j = 0; j < dim; ++j) g[i * dim + j] = static_cast<double>((*out)[i][j]);
      g[i * dim + i] += 0.01;
      r[i] = static_cast<double>((*out)[i][dim]);
    }
    return {};
  }
  for (std::size_t k = 0; k < e.count; ++k) {
    auto x = e.embedding_of(k);
    const double n = e.weight[k];
    const double nr = n * (e.mean[k] - b);
    for (std::size_t i = 0; i < dim; ++i) {
      const double nxi = n * static_cast<double>(x[i]);
      double* row = g.data() + i * dim;
      for (std::size_t j = i; j < dim; ++j) row[j] += static_cast<double>(x[j]) * nxi;
      r[i] += nr * static_cast<double>(x[i]);
    }
  }
  for (std::size_t i = 0; i < dim; ++i) {
    for (std::size_t j = i + 1; j < dim; ++j) g[j * dim + i] = g[i * dim + j];
    g[i * dim + i] += 0.01;
  }
  return {};
}

NeuralError cancelled() { return NeuralError::invalid_argument(cancel::kCancelledMessage); }

}  // namespace

std::vector<float> entity_prior(std::uint64_t id, std::uint64_t seed, std::size_t dim) {
  PriorStream stream(id ^ seed);
  std::vector<float> a(dim);
  for (std::size_t k = 0; k < dim; ++k) a[k] = (static_cast<float>(stream.next()) - 0.5f) * 0.2f;
  return a;
}

void update_entity_embedding(EntityEmbeddingState& entity, std::span<const float> w, double b, double lambda,
                             double w_norm_squared) {
  entity.embedding.resize(entity.prior.size());
  step_entity(entity.prior, entity.embedding, entity.mean_target, entity.weight, w, b, lambda, w_norm_squared);
}

std::optional<std::vector<double>> solve_normal_equations(std::vector<double> g, std::vector<double> r) {
  const std::size_t dim = r.size();
  VL_ASSERT(g.size() == dim * dim, "normal equations of mismatched sizes");
  for (std::size_t j = 0; j < dim; ++j) {
    // A wide system takes long; a stop request ends it as singular and the
    // trainer reports the stop.
    if (cancel::requested()) return std::nullopt;
    std::size_t pivot_row = j;
    double best = std::abs(g[j * dim + j]);
    for (std::size_t row = j + 1; row < dim; ++row) {
      const double m = std::abs(g[row * dim + j]);
      if (m > best) {
        best = m;
        pivot_row = row;
      }
    }
    if (!(best > 1e-12)) return std::nullopt;
    if (pivot_row != j) {
      std::swap_ranges(g.begin() + static_cast<std::ptrdiff_t>(j * dim),
                       g.begin() + static_cast<std::ptrdiff_t>((j + 1) * dim),
                       g.begin() + static_cast<std::ptrdiff_t>(pivot_row * dim));
      std::swap(r[j], r[pivot_row]);
    }
    double* pr = g.data() + j * dim;
    const double pivot = pr[j];
    for (std::size_t k = j; k < dim; ++k) pr[k] /= pivot;
    r[j] /= pivot;
    for (std::size_t m = 0; m < dim; ++m) {
      if (m == j) continue;
      double* row = g.data() + m * dim;
      const double f = row[j];
      if (!(std::abs(f) > 1e-12)) continue;
      for (std::size_t k = j; k < dim; ++k) row[k] -= f * pr[k];
      r[m] -= f * r[j];
    }
  }
  return r;
}

std::vector<float> narrow_embedding_targets(std::span<const double> target) {
  std::vector<float> narrowed(target.size());
  bool in_range = true;
  for (std::size_t i = 0; i < target.size(); ++i) {
    narrowed[i] = static_cast<float>(target[i]);
    in_range = in_range && std::isfinite(narrowed[i]);
  }
  if (!in_range || target.empty()) return narrowed;
  // Every value is inside the 32-bit range, so the 64-bit sum cannot overflow.
  double sum = 0.0;
  for (double t : target) sum += t;
  const double mean = sum / static_cast<double>(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) narrowed[i] = static_cast<float>(target[i] - mean);
  return narrowed;
}

NeuralResult<EmbeddingTable> train_embedding_table(std::uint64_t dim64, std::span<const std::uint64_t> ids,
                                                   std::span<const float> target, ArtifactFallbackKind fallback,
                                                   std::optional<std::uint64_t> random_state, double prior_strength,
                                                   std::string_view backend_name) {
  auto backend =
      from_accelerator(accelerator::select_backend_for_operation(backend_name, accelerator::AcceleratorOperation::Dense));
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (dim64 == 0) return neural_error("embedding dimension must be positive");
  if (dim64 > kMaxEmbeddingDim) return neural_error(fmt::format("embedding dimension must be at most {}", kMaxEmbeddingDim));
  if (!std::isfinite(prior_strength) || !(prior_strength > 0.0))
    return neural_error("prior_strength must be positive and finite");
  if (ids.size() != target.size()) return neural_error("ids and target must have the same length");
  for (float t : target)
    if (!std::isfinite(t)) return neural_error("target values must be finite");

  const std::size_t dim = static_cast<std::size_t>(dim64);
  const std::uint64_t seed = random_state.value_or(kDefaultEmbeddingSeed);
  const double lambda = prior_strength;
  Entities e = group_samples(ids, target, dim, target_unit(target));

  if (e.count > 0) {
    e.prior.resize(e.count * dim);
    parallel::parallel_for(
        0, e.count,
        [&](std::size_t k) {
          PriorStream stream(e.ids[k] ^ seed);
          float* a = e.prior.data() + k * dim;
          for (std::size_t c = 0; c < dim; ++c) a[c] = (static_cast<float>(stream.next()) - 0.5f) * 0.2f;
        },
        256);
    e.embedding = e.prior;

    // Initial readout: the count-weighted mean prior, then jitter, then unit length.
    std::vector<float> w(dim, 0.0f);
    double total = 0.0;
    for (std::size_t k = 0; k < e.count; ++k) {
      const float n = static_cast<float>(e.weight[k]);
      auto a = e.prior_of(k);
      for (std::size_t c = 0; c < dim; ++c) w[c] += n * a[c];
      total += e.weight[k];
    }
    const float total32 = static_cast<float>(total);
    for (float& v : w) v /= total32;
    if (squared_norm(w) < 1e-12) {
      std::fill(w.begin(), w.end(), 0.0f);
      w[0] = 1.0f;
    }
    const float jitter = static_cast<float>(PriorStream(seed).next()) * 0.05f;
    w[0] += jitter;
    for (std::size_t k = 1; k < dim; ++k) w[k] += jitter / static_cast<float>(k);
    if (const double q = squared_norm(w); q != 0.0) {
      const double scale = 1.0 / std::sqrt(q);
      for (float& v : w) v = static_cast<float>(static_cast<double>(v) * scale);
    }

    const double samples = static_cast<double>(ids.size());
    double b = 0.0;
    for (std::size_t k = 0; k < e.count; ++k) b += e.mean[k] * e.weight[k];
    b /= samples;

    std::vector<double> g, r;
    for (int iteration = 0; iteration < kEmbeddingIterations; ++iteration) {
      if (cancel::requested()) return std::unexpected(cancelled());
      const double q = wide_squared_norm(w);
      parallel::parallel_for(
          0, e.count,
          [&](std::size_t k) {
            step_entity(e.prior_of(k), e.embedding_of(k), e.mean[k], e.weight[k], w, b, lambda, q);
          },
          256);

      double residual = 0.0;
      for (std::size_t k = 0; k < e.count; ++k) {
        auto x = e.embedding_of(k);
        double dot = 0.0;
        for (std::size_t c = 0; c < dim; ++c) dot += static_cast<double>(x[c]) * static_cast<double>(w[c]);
        residual += e.weight[k] * (e.mean[k] - dot);
      }
      b = residual / samples;

      VL_CHECK(normal_equations(e, b, *backend, g, r));
      auto solution = solve_normal_equations(g, r);
      if (cancel::requested()) return std::unexpected(cancelled());
      if (solution)
        for (std::size_t c = 0; c < dim; ++c) w[c] = static_cast<float>((*solution)[c]);
    }
  }

  // A weak prior lets the rows grow (the readout starts at unit length), and
  // past [-1, 1] clamping would make distinct entities equal. The whole table
  // is divided by its largest magnitude instead, which the dropped readout
  // would absorb; a table already inside [-1, 1] is kept as it is.
  float largest = 0.0f;
  for (std::size_t k = 0; k < e.count; ++k) {
    auto x = e.embedding_of(k);
    for (std::size_t c = 0; c < dim; ++c) {
      // A row that still came out non-finite is refused rather than sealed.
      if (!std::isfinite(x[c])) return neural_error(fmt::format("embedding of id {} is not finite", e.ids[k]));
      largest = std::max(largest, std::fabs(x[c]));
    }
  }
  const float divisor = std::max(1.0f, largest);
  std::vector<EmbeddingRow> rows(e.count);
  for (std::size_t k = 0; k < e.count; ++k) {
    auto x = e.embedding_of(k);
    rows[k].id = e.ids[k];
    rows[k].values.resize(dim);
    for (std::size_t c = 0; c < dim; ++c) {
      const float v = divisor > 1.0f ? x[c] / divisor : x[c];
      rows[k].values[c] = std::clamp(v, -1.0f, 1.0f);
    }
  }
  e = Entities{};
  return build_entity_embedding_table(make_embedding_table_artifact(dim64, std::move(rows), fallback));
}

}  // namespace venlora::neural::trainer
