#include "forecasting/sequence/blend.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "support/cancel.hpp"
#include "support/text.hpp"

namespace venlora::forecasting::sequence {

namespace {

constexpr int kConstrainedIterations = 200;
constexpr double kConstrainedStep = 0.05;
// A candidate's mean squared error is floored at kRelativeMseFloor times the
// smaller of the largest candidate error and the actuals' variance, both of
// which a change of unit scales alike and a shift leaves alone. The floor so
// stands in only for an exact or near-exact fit, and never floors an error
// above kRelativeMseFloor times the actuals' mean square (the yardstick of
// earlier releases, never below the variance), whose weights stay as they
// were. The errors are measured on values divided by a power of two near the
// largest actual, where no square under- or overflows; kLowestMseFloor (in
// those units) keeps every inverse finite and stands alone when there is
// neither error nor variance.
constexpr double kRelativeMseFloor = 1e-12;
constexpr double kLowestMseFloor = 1e-300;
// The scaled descent stops once no weight moves by more than the tolerance,
// or after an iteration count that keeps its work near kScaledWork
// multiply-adds, and never below the fixed descent's count (whose work a
// large blend already costs). Up to kGramNames names it forms X'X once, which
// costs no more than those first iterations.
constexpr std::size_t kScaledMinIterations = 200;
constexpr std::size_t kGramNames = 256;
constexpr std::size_t kScaledMaxIterations = 20000;
constexpr std::size_t kScaledWork = std::size_t{1} << 27;
constexpr double kScaledTolerance = 1e-12;
// Rows between two looks at the cancellation request in the row loops.
constexpr std::size_t kRowsPerCheck = 4096;

std::unexpected<CoreError> cancelled() { return invalid_input(cancel::kCancelledMessage); }

bool same_keys(const RowIndex& a, const RowIndex& b) {
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.first == y.first; });
}

// Each name's values on the actual rows, in name order, and the actuals.
struct BlendColumns {
  std::vector<const std::vector<double>*> columns;
  std::vector<double> actual;
};

double blend_mse(const BlendColumns& data, const BlendWeights& w) {
  double sum = 0.0;
  for (std::size_t r = 0; r < data.actual.size(); ++r) {
    double blended = 0.0;
    std::size_t j = 0;
    for (const auto& entry : w) blended += entry.second * (*data.columns[j++])[r];
    const double e = blended - data.actual[r];
    sum += e * e;
  }
  return sum / static_cast<double>(data.actual.size());
}

// 200 steps of 0.05 on the mean squared error, each clipped at zero and
// renormalised.
CoreResult<BlendWeights> fixed_step_descent(const BlendColumns& data, BlendWeights w) {
  const std::size_t rows = data.actual.size();
  const auto n = static_cast<double>(rows);
  std::vector<double> residual(rows);
  std::vector<double> gradient(w.size());
  for (int iteration = 0; iteration < kConstrainedIterations; ++iteration) {
    if (cancel::requested()) return cancelled();
    // The blend of this iteration's starting weights, computed once.
    for (std::size_t r = 0; r < rows; ++r) {
      double blended = 0.0;
      std::size_t j = 0;
      for (const auto& entry : w) blended += entry.second * (*data.columns[j++])[r];
      residual[r] = blended - data.actual[r];
    }
    for (std::size_t k = 0; k < data.columns.size(); ++k) {
      const std::vector<double>& column = *data.columns[k];
      double sum = 0.0;
      for (std::size_t r = 0; r < rows; ++r) sum += 2.0 * residual[r] * column[r];
      gradient[k] = sum / n;
    }
    std::size_t k = 0;
    for (auto& entry : w) {
      const double stepped = entry.second - kConstrainedStep * gradient[k++];
      entry.second = std::isnan(stepped) ? 0.0 : std::max(0.0, stepped);
    }
    w = VL_TRY(normalize_blend_weights(w));
  }
  return w;
}

// The nearest point of the probability simplex to v (sort, then shift by the
// threshold that makes the positive parts sum to one).
void project_onto_simplex(std::vector<double>& v, std::vector<double>& sorted) {
  sorted = v;
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());
  double prefix = 0.0, threshold = 0.0;
  for (std::size_t j = 0; j < sorted.size(); ++j) {
    prefix += sorted[j];
    const double t = (prefix - 1.0) / static_cast<double>(j + 1);
    if (sorted[j] - t > 0.0) threshold = t;
  }
  for (double& x : v) x = std::max(0.0, x - threshold);
}

// The blend problem with the values centred on the middle of their range and
// divided by their largest deviation. On the simplex the weights sum to one,
// so shifting every value by one constant leaves the objective unchanged, and
// scaling them all scales it: the scaled problem has the same optimum, and a
// step that does not depend on the data's level, with products far from
// overflow. With X the scaled values (rows by names) and z the scaled
// actuals, the gradient is 2/n (X'X w - X'z) and L is bounded by
// 2/n trace(X'X); the step cancels the 2/n. X'X is formed once for a few
// names that are no more than the rows, else the gradient goes through the
// rows.
struct ScaledBlend {
  std::size_t rows = 0, k = 0;
  // False when every weighting blends the same (equal values, or every
  // candidate at the centre).
  bool informative = false;
  bool gram_form = false;
  std::vector<double> x, z, gram, target;
  double trace = 0.0;
  std::vector<double> residual;

  // next = the projection onto the simplex of one step from w.
  void step(const std::vector<double>& w, std::vector<double>& next, std::vector<double>& scratch) {
    if (gram_form) {
      for (std::size_t i = 0; i < k; ++i) {
        double g = -target[i];
        for (std::size_t j = 0; j < k; ++j) g += gram[i * k + j] * w[j];
        next[i] = w[i] - g / trace;
      }
    } else {
      for (std::size_t r = 0; r < rows; ++r) residual[r] = -z[r];
      for (std::size_t i = 0; i < k; ++i)
        for (std::size_t r = 0; r < rows; ++r) residual[r] += x[i * rows + r] * w[i];
      for (std::size_t i = 0; i < k; ++i) {
        double g = 0.0;
        for (std::size_t r = 0; r < rows; ++r) g += x[i * rows + r] * residual[r];
        next[i] = w[i] - g / trace;
      }
    }
    project_onto_simplex(next, scratch);
  }
};

CoreResult<ScaledBlend> scale_blend(const BlendColumns& data) {
  ScaledBlend p;
  p.rows = data.actual.size();
  p.k = data.columns.size();
  const std::size_t rows = p.rows, k = p.k;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  auto widen = [&](double x) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  };
  for (double x : data.actual) widen(x);
  for (const auto* column : data.columns)
    for (double x : *column) widen(x);
  const double centre = lo / 2.0 + hi / 2.0;
  double spread = 0.0;
  for (double x : data.actual) spread = std::max(spread, std::fabs(x - centre));
  for (const auto* column : data.columns)
    for (double x : *column) spread = std::max(spread, std::fabs(x - centre));
  if (!(spread > 0.0) || !std::isfinite(spread)) return p;

  // Scaled values, name after name.
  p.x.resize(rows * k);
  p.z.resize(rows);
  for (std::size_t i = 0; i < k; ++i) {
    if (cancel::requested()) return cancelled();
    for (std::size_t r = 0; r < rows; ++r) {
      const double v = ((*data.columns[i])[r] - centre) / spread;
      p.x[i * rows + r] = v;
      p.trace += v * v;
    }
  }
  for (std::size_t r = 0; r < rows; ++r) p.z[r] = (data.actual[r] - centre) / spread;
  if (!(p.trace > 0.0)) return p;
  p.informative = true;

  p.gram_form = k <= rows && k <= kGramNames;
  if (p.gram_form) {
    p.gram.assign(k * k, 0.0);
    p.target.assign(k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
      const double* xi = &p.x[i * rows];
      for (std::size_t r = 0; r < rows; ++r) p.target[i] += xi[r] * p.z[r];
      for (std::size_t j = 0; j < k; ++j) {
        if (cancel::requested()) return cancelled();
        const double* xj = &p.x[j * rows];
        double sum = 0.0;
        for (std::size_t r = 0; r < rows; ++r) sum += xi[r] * xj[r];
        p.gram[i * k + j] = sum;
      }
    }
    p.x = {};
  } else {
    p.residual.resize(rows);
  }
  return p;
}

// How far one step of the scaled descent moves the weights from w: zero
// exactly at the optimum, where the projected gradient vanishes.
double scaled_step_change(ScaledBlend& p, const BlendWeights& weights) {
  std::vector<double> w, next(p.k), scratch;
  w.reserve(p.k);
  for (const auto& entry : weights) w.push_back(entry.second);
  p.step(w, next, scratch);
  double change = 0.0;
  for (std::size_t i = 0; i < p.k; ++i) change = std::max(change, std::fabs(next[i] - w[i]));
  return change;
}

// Projected gradient descent on the scaled problem from `start`, with the
// step 1/L.
CoreResult<BlendWeights> scaled_simplex_descent(ScaledBlend& p, const BlendWeights& start) {
  if (!p.informative) return start;
  const std::size_t k = p.k;
  std::vector<double> w, next(k), scratch;
  w.reserve(k);
  for (const auto& entry : start) w.push_back(entry.second);
  const std::size_t per_iteration = p.gram_form ? k * k : 2 * p.rows * k;
  const std::size_t iterations =
      std::clamp(kScaledWork / per_iteration, kScaledMinIterations, kScaledMaxIterations);
  // A look at the cancellation request every few thousand multiply-adds.
  const std::size_t check_every = std::max<std::size_t>(1, kRowsPerCheck / per_iteration);
  for (std::size_t iteration = 0; iteration < iterations; ++iteration) {
    if (iteration % check_every == 0 && cancel::requested()) return cancelled();
    p.step(w, next, scratch);
    double change = 0.0;
    for (std::size_t i = 0; i < k; ++i) change = std::max(change, std::fabs(next[i] - w[i]));
    w.swap(next);
    if (change <= kScaledTolerance) break;
  }
  BlendWeights out = start;
  std::size_t i = 0;
  for (auto& entry : out) entry.second = w[i++];
  // The projection leaves at least one positive weight.
  return normalize_blend_weights(out);
}

}  // namespace

CoreResult<RowIndex> index_candidate_predictions(const std::vector<SequenceCandidatePrediction>& predictions) {
  if (predictions.empty()) return invalid_input("candidate predictions must be nonempty");
  RowIndex index;
  std::size_t seen = 0;
  for (const SequenceCandidatePrediction& p : predictions) {
    if (++seen % kRowsPerCheck == 0 && cancel::requested()) return cancelled();
    if (text::is_blank(p.series_id) || text::is_blank(p.row_id))
      return invalid_input("candidate prediction ids must be non-empty");
    if (!std::isfinite(p.value)) return invalid_input("candidate prediction values must be finite");
    if (!index.emplace(RowKey{p.series_id, p.row_id}, p.value).second)
      return invalid_input("duplicate candidate prediction row");
  }
  return index;
}

CoreResult<void> validate_blend_weights(const BlendWeights& weights) {
  if (weights.empty()) return invalid_input("sequence blend weights must be nonempty");
  double sum = 0.0;
  for (const auto& [name, weight] : weights) {
    if (text::is_blank(name)) return invalid_input("sequence blend candidate names must be non-empty");
    if (!std::isfinite(weight) || weight < 0.0) return invalid_input("sequence blend weights must be finite and non-negative");
    sum += weight;
  }
  if (!(sum > 0.0)) return invalid_input("sequence blend requires at least one positive weight");
  return {};
}

CoreResult<BlendWeights> normalize_blend_weights(const BlendWeights& weights) {
  VL_TRY(validate_blend_weights(weights));
  double total = 0.0;
  for (const auto& entry : weights) total += entry.second;
  BlendWeights out = weights;
  for (auto& entry : out) entry.second /= total;
  return out;
}

CoreResult<BlendWeights> validation_derived_blend_weights(const std::vector<SequenceCandidate>& candidates,
                                                          const std::vector<SequenceCandidatePrediction>& actuals) {
  const RowIndex a = VL_TRY(index_candidate_predictions(actuals));
  const std::size_t rows = a.size();
  const auto n = static_cast<double>(rows);
  std::vector<double> actual;
  actual.reserve(rows);
  for (const auto& entry : a) actual.push_back(entry.second);
  // Each candidate's values on the actual rows in key order, checked in list order.
  std::vector<std::vector<double>> values(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const RowIndex p = VL_TRY(index_candidate_predictions(candidates[c].predictions));
    if (!same_keys(p, a))
      return invalid_input("candidate '" + candidates[c].name + "' is not aligned to validation actual rows");
    values[c].reserve(rows);
    for (const auto& entry : p) values[c].push_back(entry.second);
  }

  // Values divided by 2^exponent: exact in binary, so the weights of errors in
  // the normal range are those of the unscaled values bit for bit.
  auto largest_magnitude = [](const std::vector<double>& v, double m) {
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
  };
  auto exponent_of = [](double m) {
    int e = 0;
    if (m > 0.0) std::frexp(m, &e);
    return e;
  };
  // Mean squared error of each name (a later candidate of a name replaces an
  // earlier one), at one scale.
  auto errors_at = [&](int exponent) {
    std::vector<double> scaled(rows);
    for (std::size_t r = 0; r < rows; ++r) scaled[r] = std::ldexp(actual[r], -exponent);
    std::map<std::string, double> mse;
    for (std::size_t c = 0; c < candidates.size() && !cancel::requested(); ++c) {
      double sum = 0.0;
      for (std::size_t r = 0; r < rows; ++r) {
        const double e = std::ldexp(values[c][r], -exponent) - scaled[r];
        sum += e * e;
      }
      mse[candidates[c].name] = sum / n;
    }
    return mse;
  };
  double top = largest_magnitude(actual, 0.0);
  // Actuals that are all zero take the scale of the candidates.
  if (top == 0.0)
    for (const auto& v : values) top = largest_magnitude(v, top);
  int exponent = exponent_of(top);
  std::map<std::string, double> mse = errors_at(exponent);
  if (cancel::requested()) return cancelled();
  const auto finite = [](const auto& entry) { return std::isfinite(entry.second); };
  if (!mse.empty() && std::none_of(mse.begin(), mse.end(), finite)) {
    // Every candidate misses by more than the actuals' scale can square: the
    // scale of all the values keeps every error finite.
    for (const auto& v : values) top = largest_magnitude(v, top);
    exponent = exponent_of(top);
    mse = errors_at(exponent);
    if (cancel::requested()) return cancelled();
  }

  double largest_error = 0.0;
  for (const auto& entry : mse)
    if (std::isfinite(entry.second)) largest_error = std::max(largest_error, entry.second);
  double square_sum = 0.0, level = 0.0;
  bool constant = true;
  for (double x : actual) {
    const double v = std::ldexp(x, -exponent);
    square_sum += v * v;
    level += v;
    constant = constant && x == actual.front();
  }
  level /= n;
  double variance = 0.0;
  if (!constant) {
    for (double x : actual) {
      const double d = std::ldexp(x, -exponent) - level;
      variance += d * d;
    }
    // The variance never exceeds the mean square; rounding must not lift it above.
    variance = std::min(variance / n, square_sum / n);
  }
  double yardstick = largest_error;
  if (variance > 0.0 && (yardstick == 0.0 || variance < yardstick)) yardstick = variance;
  const double floor = std::max(kRelativeMseFloor * yardstick, kLowestMseFloor);

  BlendWeights raw;
  // A perfect candidate gets 1 / floor before normalisation; an infinite error 0.
  for (const auto& [name, error] : mse) raw[name] = 1.0 / std::max(error, floor);
  return normalize_blend_weights(raw);
}

CoreResult<BlendWeights> constrained_blend_weights(const std::vector<SequenceCandidate>& candidates,
                                                   const std::vector<SequenceCandidatePrediction>& actuals) {
  const BlendWeights start = VL_TRY(validation_derived_blend_weights(candidates, actuals));
  // The rows of the actuals in key order, and each name's values on them
  // (a later candidate of the same name stands for it); the derivation above
  // has checked that every candidate holds exactly these rows.
  const RowIndex a = VL_TRY(index_candidate_predictions(actuals));
  const std::size_t rows = a.size();
  BlendColumns data;
  data.actual.reserve(rows);
  for (const auto& entry : a) data.actual.push_back(entry.second);
  std::map<std::string, std::vector<double>> values;
  for (const SequenceCandidate& candidate : candidates) {
    if (cancel::requested()) return cancelled();
    const RowIndex p = VL_TRY(index_candidate_predictions(candidate.predictions));
    std::vector<double>& v = values[candidate.name];
    v.clear();
    v.reserve(rows);
    for (const auto& entry : p) v.push_back(entry.second);
  }
  for (const auto& entry : start) data.columns.push_back(&values.at(entry.first));

  // The fixed step does not know the data's scale: on values far from zero it
  // overshoots, and clipping then renormalising can zero every weight or land
  // worse than the start; on values near zero it barely moves. Unless it ends
  // at the optimum (one scaled step from its result moves no weight), the
  // problem is solved again from the start on the scaled data.
  const double start_mse = blend_mse(data, start);
  auto descended = fixed_step_descent(data, start);
  if (cancel::requested()) return cancelled();
  ScaledBlend scaled = VL_TRY(scale_blend(data));
  if (descended && !(blend_mse(data, *descended) > start_mse) &&
      (!scaled.informative || scaled_step_change(scaled, *descended) <= kScaledTolerance))
    return descended;
  BlendWeights solved = VL_TRY(scaled_simplex_descent(scaled, start));
  // The best candidate alone is a point of the simplex too. A descent cut
  // short by its iteration count may still be above it (by more than the
  // rounding of a blend at the optimum); the descent never climbs, so from
  // there it ends no worse. Without information every weighting is as good.
  if (!scaled.informative) return solved;
  double single_mse = std::numeric_limits<double>::infinity();
  std::size_t chosen = 0;
  for (std::size_t j = 0; j < data.columns.size(); ++j) {
    if (cancel::requested()) return cancelled();
    double sum = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
      const double e = (*data.columns[j])[r] - data.actual[r];
      sum += e * e;
    }
    if (const double e = sum / static_cast<double>(rows); e < single_mse) {
      single_mse = e;
      chosen = j;
    }
  }
  BlendWeights single = start;
  std::size_t j = 0;
  for (auto& entry : single) entry.second = j++ == chosen ? 1.0 : 0.0;
  if (blend_mse(data, solved) > single_mse * (1.0 + kScaledTolerance)) {
    BlendWeights from_single = VL_TRY(scaled_simplex_descent(scaled, single));
    solved = blend_mse(data, from_single) > single_mse ? single : std::move(from_single);
  }
  if (blend_mse(data, solved) > start_mse) return start;
  return solved;
}

CoreResult<std::vector<SequenceCandidatePrediction>> blend_sequence_candidates(
    const BlendWeights& weights, const std::vector<SequenceCandidate>& candidates) {
  VL_TRY(validate_blend_weights(weights));
  RowIndex accumulator;
  std::vector<RowKey> reference;
  bool have_reference = false;
  for (const SequenceCandidate& candidate : candidates) {
    const auto found = weights.find(candidate.name);
    if (found == weights.end()) return invalid_input("missing blend weight for candidate '" + candidate.name + "'");
    const RowIndex p = VL_TRY(index_candidate_predictions(candidate.predictions));
    if (!have_reference) {
      reference.reserve(p.size());
      for (const auto& entry : p) reference.push_back(entry.first);
      have_reference = true;
    } else {
      const bool aligned = p.size() == reference.size() &&
                           std::equal(p.begin(), p.end(), reference.begin(),
                                      [](const auto& entry, const RowKey& key) { return entry.first == key; });
      if (!aligned) return invalid_input("candidate '" + candidate.name + "' is not aligned to ensemble rows");
    }
    std::size_t added = 0;
    for (const auto& [key, value] : p) {
      if (++added % kRowsPerCheck == 0 && cancel::requested()) return cancelled();
      accumulator[key] += value * found->second;
    }
  }
  for (const auto& entry : weights) {
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const SequenceCandidate& c) { return c.name == entry.first; });
    if (!known) return invalid_input("blend weight references unknown candidate '" + entry.first + "'");
  }
  std::vector<SequenceCandidatePrediction> out;
  out.reserve(accumulator.size());
  for (const auto& [key, value] : accumulator) {
    // Finite values at finite weights can still sum past the double range;
    // the result would carry null, which its own reader refuses.
    if (!std::isfinite(value))
      return invalid_input("the blended value of row '" + key.second + "' of series '" + key.first +
                           "' is beyond the double range");
    out.push_back(SequenceCandidatePrediction{key.first, key.second, value});
  }
  return out;
}

}  // namespace venlora::forecasting::sequence
