/*
 * Trains the pair embedding network one row at a time and packs the result into an artifact. The
 * fit checks the rows and options, centres the features, standardises the targets and draws the
 * starting tables, then repeats shuffled passes until the loss stops improving or the passes run
 * out. For each row the forward pass fills a shared workspace, and the update reads it back to
 * carry the error from the output down to the embeddings. All parameters draw their moments from
 * one running sequence of slots, so the order of the updates is part of the result. At the end the
 * output layer is scaled back to the target's units.
 */
#include "neural/deep/directional_pair/network.hpp"

#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>
#include <unordered_map>

#include "neural/deep/directional_pair/features.hpp"
#include "neural/deep/schema_hash.hpp"
#include "neural/nn/matrix.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/random.hpp"

namespace venlora::neural::deep {

Matrix64 init_uniform_matrix(std::uint64_t rows, std::uint64_t columns, std::uint64_t seed) {
  std::uint64_t state = seed;
  // Wider rows start smaller, so that a sum over a row does not grow with its width: with 4
  // columns the scale is 0.5 and the values lie within 0.05 of zero. The floor of 1 keeps zero
  // columns from dividing by zero.
  const double scale = 1.0 / std::sqrt(static_cast<double>(std::max<std::uint64_t>(columns, 1)));
  Matrix64 out = draw_uniform_rows(rows, columns, state, scale);
  for (auto& row : out)
    for (double& v : row) v *= 0.1;
  return out;
}

// The weight decay multiplies the parameter directly and never enters the gradient or the moments:
// a rate of 0.01 and a decay of 0.1 shrink a parameter by 0.999 per update. The corrections are
// set here because the first update already divides by them.
AdamMoments::AdamMoments(std::size_t slots, double learning_rate, double weight_decay)
    : first_(slots, 0.0), second_(slots, 0.0), learning_rate_(learning_rate),
      decay_(1.0 - learning_rate * weight_decay) {
  set_corrections();
}

// Before the first wrap the pass count is 0 and is taken as 1, which gives 0.1 and 0.001; a power
// of 0 would make both corrections zero and the update would divide by them.
void AdamMoments::set_corrections() {
  const double p = static_cast<double>(std::max<std::uint64_t>(passes_, 1));
  first_correction_ = 1.0 - std::pow(0.9, p);
  second_correction_ = 1.0 - std::pow(0.999, p);
}

// The bulk of training, two slots at a time where SSE2 is there: every
// slot's arithmetic is its own, and the packed IEEE operations give the
// scalar update's bits element by element (the clamps keep std::max and
// std::min's NaN rule by their operand order).
void AdamMoments::update_scaled(double* parameters, const double* inputs, double scale, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // The run stops short of the last slot, because the corrections change there and must stay
    // constant within a run. With 10 slots, next_ at 7 and 5 values, slots 7 and 8 go in one run,
    // update() takes slot 9 and wraps, and slots 0 and 1 follow. next_ stays below the slot count,
    // so the subtraction cannot go below zero.
    const std::size_t run = std::min(count - done, first_.size() - 1 - next_);
    double* m = first_.data() + next_;
    double* v = second_.data() + next_;
    double* p = parameters + done;
    const double* x = inputs + done;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d vscale = _mm_set1_pd(scale), lo = _mm_set1_pd(-10.0), hi = _mm_set1_pd(10.0);
    // The small factors are the doubles that 1 - 0.9 and 1 - 0.999 yield. They have to match the
    // literals in the scalar loop and in update(), or the paths would drift apart.
    const __m128d b1 = _mm_set1_pd(0.9), a1 = _mm_set1_pd(0.09999999999999998);
    const __m128d b2 = _mm_set1_pd(0.999), a2 = _mm_set1_pd(0.0010000000000000009);
    const __m128d decay = _mm_set1_pd(decay_), rate = _mm_set1_pd(learning_rate_);
    const __m128d c1 = _mm_set1_pd(first_correction_), c2 = _mm_set1_pd(second_correction_);
    const __m128d eps = _mm_set1_pd(1e-8);
    for (; i + 2 <= run; i += 2) {
      __m128d g = _mm_mul_pd(vscale, _mm_loadu_pd(x + i));
      // The packed max and min return their second operand when either is NaN, so a NaN gradient
      // stays NaN as in the scalar code; with the operands swapped it would turn into a bound.
      g = _mm_min_pd(hi, _mm_max_pd(lo, g));
      const __m128d mi = _mm_add_pd(_mm_mul_pd(b1, _mm_loadu_pd(m + i)), _mm_mul_pd(a1, g));
      const __m128d vi = _mm_add_pd(_mm_mul_pd(b2, _mm_loadu_pd(v + i)), _mm_mul_pd(_mm_mul_pd(a2, g), g));
      _mm_storeu_pd(m + i, mi);
      _mm_storeu_pd(v + i, vi);
      const __m128d step =
          _mm_div_pd(_mm_mul_pd(_mm_div_pd(mi, c1), rate), _mm_add_pd(_mm_sqrt_pd(_mm_div_pd(vi, c2)), eps));
      _mm_storeu_pd(p + i, _mm_sub_pd(_mm_mul_pd(_mm_loadu_pd(p + i), decay), step));
    }
#endif
    // Takes the odd slot left over by the pairs, or the whole run where SSE2 is missing.
    for (; i < run; ++i) {
      const double g = std::min(std::max(scale * x[i], -10.0), 10.0);
      m[i] = 0.9 * m[i] + 0.09999999999999998 * g;
      v[i] = 0.999 * v[i] + (0.0010000000000000009 * g) * g;
      p[i] = p[i] * decay_ - (m[i] / first_correction_) * learning_rate_ /
                                 (std::sqrt(v[i] / second_correction_) + 1e-8);
    }
    // Has to come before the call below, which takes its slot from next_.
    next_ += run;
    done += run;
    // The slot that wraps raises the pass count before its own update.
    if (done < count) {
      parameters[done] = update(parameters[done], scale * inputs[done]);
      ++done;
    }
  }
}

PairSplit pair_network_split(std::size_t rows) {
  if (rows < 12) return {rows, 0};
  // The same as 4 * rows / 5 rounded down, without a product that could overflow: 13 rows give 8 +
  // 3 * 4 / 5 = 10, so rows 0 to 9 train and 10 to 12 evaluate. An evaluate_from of 0 therefore
  // occurs only when nothing is held out.
  const std::size_t train = rows / 5 * 4 + rows % 5 * 4 / 5;
  return {train, train};
}

namespace {

// Holds index 0 in both identity maps. Its embedding keeps its starting values unless a row
// carries this very text as its identity.
constexpr std::string_view kUnknown = "__unknown__";

// Parameters held flat, row-major, while training.
struct Tables {
  std::size_t E = 0, w = 0, H = 0, I = 0;
  std::vector<double> source, target, bucket, projection, hidden, hidden_biases, output;
  double intercept = 0.0;
};

std::vector<double> flatten(const Matrix64& m) {
  std::vector<double> out;
  for (const auto& row : m) out.insert(out.end(), row.begin(), row.end());
  return out;
}

Matrix64 unflatten(const std::vector<double>& v, std::size_t width) {
  Matrix64 out;
  // A width of zero would never advance the loop below. Otherwise the length must be a multiple of
  // the width.
  if (width == 0) return out;
  for (std::size_t i = 0; i < v.size(); i += width) out.emplace_back(v.begin() + i, v.begin() + i + width);
  return out;
}

// One row as the network sees it: its table rows and centred features.
struct PairRowIndex {
  std::size_t source = 0, target = 0, bucket = 0;
};

// The forward pass of one row: fills x and a, returns the prediction.
double forward(const Tables& p, const PairRowIndex& ix, const double* centred, double* x, double* a) {
  const std::size_t E = p.E;
  const double* s = &p.source[ix.source * E];
  const double* t = &p.target[ix.target * E];
  const double* b = &p.bucket[ix.bucket * E];
  // With E = 2 the inputs are source 0-1, target 2-3, bucket 4-5, difference 6-7, product 8-9 and
  // projected features 10-11. update_row sends gradients back by the same offsets, so the two must
  // change together.
  for (std::size_t l = 0; l < E; ++l) {
    x[l] = s[l];
    x[E + l] = t[l];
    x[2 * E + l] = b[l];
    x[3 * E + l] = s[l] - t[l];
    x[4 * E + l] = s[l] * t[l];
  }
  // Without features x has only 5 E places, and the sixth block must not be written.
  if (p.w > 0) {
    for (std::size_t m = 0; m < E; ++m) {
      double sum = 0.0;
      for (std::size_t k = 0; k < p.w; ++k) sum += centred[k] * p.projection[k * E + m];
      x[5 * E + m] = sum;
    }
  }
  // Four units at a time, each unit's sum still in input order.
  std::size_t j = 0;
  for (; j + 4 <= p.H; j += 4) {
    const double* w0 = &p.hidden[j * p.I];
    const double* w1 = w0 + p.I;
    const double* w2 = w1 + p.I;
    const double* w3 = w2 + p.I;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::size_t k = 0; k < p.I; ++k) {
      s0 += w0[k] * x[k];
      s1 += w1[k] * x[k];
      s2 += w2[k] * x[k];
      s3 += w3[k] * x[k];
    }
    a[j] = s0;
    a[j + 1] = s1;
    a[j + 2] = s2;
    a[j + 3] = s3;
  }
  for (; j < p.H; ++j) {
    const double* wj = &p.hidden[j * p.I];
    double sum = 0.0;
    for (std::size_t k = 0; k < p.I; ++k) sum += wj[k] * x[k];
    a[j] = sum;
  }
  double y = p.intercept;
  for (j = 0; j < p.H; ++j) {
    // The raw sum is replaced by its tanh, from which update_row takes the slope as 1 - a * a.
    a[j] = std::tanh(a[j] + p.hidden_biases[j]);
    y += a[j] * p.output[j];
  }
  return y;
}

// Buffers reused from row to row so that training allocates nothing per row. They are sized from
// the tables, whose dimensions must be set first.
struct Workspace {
  std::vector<double> x, a, d, v0, sigma, tau;
  explicit Workspace(const Tables& p)
      : x(p.I), a(p.H), d(p.I), v0(p.H), sigma(p.E), tau(p.E) {}
};

// Mean squared error over rows [from, to) of the listed order.
double evaluate(const Tables& p, const std::vector<PairRowIndex>& index, const std::vector<double>& centred,
                const std::vector<double>& targets, std::size_t from, std::size_t to, Workspace& ws) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double e = forward(p, index[i], centred.data() + i * p.w, ws.x.data(), ws.a.data()) - targets[i];
    sum += e * e;
  }
  // An empty range gives 0, not a division by zero.
  return sum / static_cast<double>(std::max<std::size_t>(to - from, 1));
}

// One training step on one row. It uses slots in the order written: with E = 2, H = 3 and no
// features that is 1 + 3 * (1 + 1 + 10) + 6 = 43 per row, whatever the total number of slots. A
// slot is thus not tied to one parameter, and reordering the updates changes the trained numbers.
void update_row(Tables& p, AdamMoments& adam, const PairRowIndex& ix, const double* centred, double target,
                double clip, Workspace& ws) {
  const std::size_t E = p.E, I = p.I;
  const double y = forward(p, ix, centred, ws.x.data(), ws.a.data());
  // The derivative of the squared error, held within the clip: a prediction of 3 for a target of 1
  // gives 4, or 1 under a clip of 1.
  const double g = std::min(std::max(2.0 * (y - target), -clip), clip);
  // The output weights change in the loop below, while the gradients of the hidden layer need the
  // values the forward pass used.
  ws.v0 = p.output;
  p.intercept = adam.update(p.intercept, g);
  for (std::size_t j = 0; j < p.H; ++j) {
    const double aj = ws.a[j];
    p.output[j] = adam.update(p.output[j], g * aj);
    const double delta = ws.v0[j] * g * (1.0 - aj * aj);
    p.hidden_biases[j] = adam.update(p.hidden_biases[j], delta);
    adam.update_scaled(&p.hidden[j * I], ws.x.data(), delta, I);
  }
  // Gathers the gradient for each input over all hidden units. It reads the hidden weights as just
  // updated, so merging it into the loop above or moving it before that loop would change the
  // results.
  std::fill(ws.d.begin(), ws.d.end(), 0.0);
  for (std::size_t j = 0; j < p.H; ++j) {
    const double aj = ws.a[j];
    const double c = (1.0 - aj * aj) * (ws.v0[j] * g);
    const double* wj = &p.hidden[j * I];
    for (std::size_t k = 0; k < I; ++k) ws.d[k] += c * wj[k];
  }
  double* s = &p.source[ix.source * E];
  double* t = &p.target[ix.target * E];
  double* b = &p.bucket[ix.bucket * E];
  // The product block makes each side's gradient depend on the other side's value, and s[l] is
  // already overwritten when t[l] is updated, so both are kept as they were.
  std::copy(s, s + E, ws.sigma.begin());
  std::copy(t, t + E, ws.tau.begin());
  const double* d = ws.d.data();
  for (std::size_t l = 0; l < E; ++l) {
    // The source enters the inputs alone, in the difference and in the product, hence three terms;
    // the target has the same three with the difference negated.
    s[l] = adam.update(s[l], d[l] + d[3 * E + l] + ws.tau[l] * d[4 * E + l]);
    t[l] = adam.update(t[l], d[E + l] - d[3 * E + l] + ws.sigma[l] * d[4 * E + l]);
    b[l] = adam.update(b[l], d[2 * E + l]);
  }
  for (std::size_t k = 0; k < p.w; ++k) {
    double* row = &p.projection[k * E];
    for (std::size_t m = 0; m < E; ++m) row[m] = adam.update(row[m], d[5 * E + m] * centred[k]);
  }
}

// The identity map of one side: "__unknown__" at 0, then each identity at
// its first appearance; `rows_index` gets every row's index.
IndexMap identity_map(const DirectionalPairRows& rows, bool source, std::vector<PairRowIndex>& rows_index) {
  // The keys are views of the rows' identities, which outlive this local map; the returned map
  // owns its strings.
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.emplace(kUnknown, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view id = source ? rows[i].source_id : rows[i].target_id;
    // The size is read before the insertion, so the identities A, B, A get 1, 2, 1.
    const auto [it, added] = seen.emplace(id, seen.size());
    (source ? rows_index[i].source : rows_index[i].target) = it->second;
  }
  IndexMap out;
  for (const auto& [id, index] : seen) out.emplace(std::string(id), index);
  return out;
}

NeuralStatus check_pair_network_rows(const DirectionalPairRows& rows, const DeepDirectionalPairConfig& c) {
  if (rows.empty()) return neural_error("directional pair rows cannot be empty");
  for (const auto& row : rows)
    if (!row.target) return neural_error("directional pair fit rows must include target values");
  const std::size_t w = rows.front().features.size();
  for (const auto& row : rows) {
    bool ok = row.features.size() == w;
    for (const double v : row.features) ok = ok && std::isfinite(v);
    if (!ok) return neural_error("all directional pair feature rows must be finite and have the same width");
  }
  if (c.embedding_dim == 0 || c.pair_bucket_count < 2 || c.hidden_dim == 0)
    return neural_error("embedding_dim, hidden_dim, and pair_bucket_count must be positive");
  // Written as a negated comparison so that NaN is refused too. A negative clip would swap the
  // bounds: with -1 every gradient would come out as -1, whatever the error.
  if (!(c.gradient_clip >= 0.0)) return neural_error("gradient_clip must be a non-negative number");
  return {};
}

// The population standard deviation of the first `count` targets, the
// training rows; 1 when it is 0 or does not fit in a double.
double training_spread(const std::vector<double>& targets, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += targets[i];
  // count must be at least 1, which the split gives for any non-empty set of rows.
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (std::size_t i = 0; i < count; ++i) squares += (targets[i] - mean) * (targets[i] - mean);
  const double sd = std::sqrt(squares / static_cast<double>(count));
  return sd > 0.0 && std::isfinite(sd) ? sd : 1.0;
}

// N = E (S + T + B) + E w + H (I + 2) + 1, saturating.
std::uint64_t parameter_count(std::uint64_t E, std::uint64_t S, std::uint64_t T, std::uint64_t B, std::uint64_t w,
                              std::uint64_t H) {
  using memory::saturating_add, memory::saturating_mul;
  const std::uint64_t I = saturating_mul(E, w > 0 ? 6 : 5);
  std::uint64_t n = saturating_mul(E, saturating_add(saturating_add(S, T), B));
  n = saturating_add(n, saturating_mul(E, w));
  n = saturating_add(n, saturating_mul(H, saturating_add(I, 2)));
  return saturating_add(n, 1);
}

}  // namespace

NeuralResult<DeepDirectionalPairArtifact> fit_pair_embedding_network(const DirectionalPairRows& rows,
                                                                     const DeepDirectionalPairConfig& c) {
  VL_CHECK(check_pair_network_rows(rows, c));
  const std::size_t n = rows.size();
  const std::size_t w = rows.front().features.size();
  // The table sizes come from the options: bounded before anything is drawn.
  const std::uint64_t bound = parameter_count(c.embedding_dim, n + 1, n + 1, c.pair_bucket_count, w, c.hidden_dim);
  // The bound assumes that every row brings a new source and a new target, plus the unknown entry,
  // so the real tables are never larger.
  if (bound > kMaxPairNetworkParameters)
    return neural_error("directional pair network of " + std::to_string(bound) + " parameters exceeds the limit of " +
                        std::to_string(kMaxPairNetworkParameters));

  // Taken over all rows, those held out included, as is the target mean; only the spread is
  // limited to the training rows.
  std::vector<double> means(w, 0.0);
  for (const auto& row : rows)
    for (std::size_t k = 0; k < w; ++k) means[k] += row.features[k];
  for (double& m : means) m /= static_cast<double>(n);
  std::vector<double> targets(n);
  double target_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    targets[i] = *rows[i].target;
    target_sum += targets[i];
  }
  const double global_mean = target_sum / static_cast<double>(n);
  const PairSplit split = pair_network_split(n);
  // Training runs on the standardised target, so that the initial weights,
  // the gradient clip and the step sizes mean the same at every target
  // scale; the scale is folded back into the output layer at the end.
  const double spread = training_spread(targets, split.train);
  std::vector<double> standard(n);
  for (std::size_t i = 0; i < n; ++i) standard[i] = (targets[i] - global_mean) / spread;
  std::vector<double> centred(n * w);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < w; ++k) centred[i * w + k] = rows[i].features[k] - means[k];

  std::vector<PairRowIndex> index(n);
  IndexMap source_map = identity_map(rows, true, index);
  IndexMap target_map = identity_map(rows, false, index);
  const std::uint64_t B = c.pair_bucket_count;
  for (std::size_t i = 0; i < n; ++i) index[i].bucket = pair_bucket_index(rows[i].source_id, rows[i].target_id, B);

  Tables p;
  p.E = c.embedding_dim;
  p.w = w;
  p.H = c.hidden_dim;
  p.I = 5 * p.E + (w > 0 ? p.E : 0);
  const std::size_t S = source_map.size(), T = target_map.size();
  // Each table starts its generator from a different seed, so the tables do not repeat each
  // other's values.
  p.source = flatten(init_uniform_matrix(S, p.E, c.seed ^ 0x51));
  p.target = flatten(init_uniform_matrix(T, p.E, c.seed ^ 0x71));
  p.bucket = flatten(init_uniform_matrix(B, p.E, c.seed ^ 0x91));
  p.projection = flatten(init_uniform_matrix(w, w > 0 ? p.E : 0, c.seed ^ 0xb1));
  p.hidden = flatten(init_uniform_matrix(p.H, p.I, c.seed ^ 0xd1));
  p.output = flatten(init_uniform_matrix(1, p.H, c.seed ^ 0xf1));
  p.hidden_biases.assign(p.H, 0.0);
  p.intercept = 0.0;  // the mean target, standardised

  AdamMoments adam(parameter_count(p.E, S, T, B, w, p.H), c.learning_rate, c.weight_decay);
  const std::size_t evaluate_to = split.evaluate_from == 0 ? split.train : n;
  Workspace ws(p);
  std::vector<std::size_t> order(split.train);
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t stale = 0;
  const std::uint64_t passes = std::max<std::uint64_t>(c.epochs, 1);
  for (std::uint64_t e = 0; e < passes; ++e) {
    // The order is rebuilt before each shuffle, so a pass's order depends only on the seed and the
    // pass number and not on the passes before it.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::uint64_t z = e ^ (c.seed ^ 0x9e3779b97f4a7c15ULL);
    for (std::size_t k = order.size(); k >= 2; --k) {
      z = lcg64_step(z);
      std::swap(order[k - 1], order[z % k]);
    }
    for (std::size_t r = 0; r < order.size(); ++r) {
      // Looks for a cancel at the start of each pass and every 4096 rows after that.
      if ((r & 4095) == 0 && cancel::requested()) return neural_error(cancel::kCancelledMessage);
      const std::size_t i = order[r];
      // data(), not &centred[...]: rows without features leave the matrix empty.
      update_row(p, adam, index[i], centred.data() + i * w, standard[i], c.gradient_clip, ws);
    }
    const double loss = evaluate(p, index, centred, standard, split.evaluate_from, evaluate_to, ws);
    // A gain of 1e-10 or less counts as none, and so does a NaN loss. With 3 early stopping
    // rounds, losses of 0.5, 0.4, 0.41, 0.42 and 0.43 stop after the fifth pass. best only decides
    // when to stop: the tables stay as the last pass left them.
    if (best > loss + 1e-10) {
      best = loss;
      stale = 0;
    } else if (++stale >= c.early_stopping_rounds) {
      break;
    }
  }
  // Back to the target's units: the stored network scores as any other.
  for (double& v : p.output) v *= spread;
  p.intercept = p.intercept * spread + global_mean;
  // Measured against the raw targets over all rows, so it must follow the rescaling and come
  // before the tables are moved out.
  const double all = evaluate(p, index, centred, targets, 0, n, ws);

  DeepDirectionalPairArtifact a;
  a.model_class = "DirectionalPairForecaster";
  a.model_version = "1";
  a.architecture = std::string(kPairEmbeddingMlp);
  a.feature_means = std::move(means);
  // The network keeps no linear slopes; zeros of the feature width fill the member.
  a.feature_weights.assign(w, 0.0);
  a.intercept = p.intercept;
  a.global_mean = global_mean;
  a.schema_hash = build_schema_hash("directional_pair", w);
  a.loss = c.loss;
  a.seed = c.seed;
  a.source_id_map = std::move(source_map);
  a.target_id_map = std::move(target_map);
  a.pair_bucket_count = B;
  a.pair_global_bucket = 0;
  a.embedding_dim = p.E;
  a.source_embeddings = unflatten(p.source, p.E);
  a.target_embeddings = unflatten(p.target, p.E);
  a.pair_bucket_embeddings = unflatten(p.bucket, p.E);
  a.dense_projection = unflatten(p.projection, p.E);
  a.hidden_weights = unflatten(p.hidden, p.I);
  a.hidden_biases = std::move(p.hidden_biases);
  a.output_weights = std::move(p.output);
  a.train_metrics = {{"rmse", std::sqrt(all)}, {"rows", static_cast<double>(n)}};
  return a;
}

}  // namespace venlora::neural::deep
