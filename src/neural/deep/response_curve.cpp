/*
 * Fits and evaluates a score made of a straight line in the candidate value plus a contribution
 * from the row's features. The fit checks the rows, estimates the slope by ridge least squares or,
 * for binary responses, by a bounded logistic fit, applies the monotone mode, and then trains the
 * network and packs both parts into one artifact. Prediction computes the line for each row and
 * hands it as the base to the batched network or affine scorer. The JSON variants wrap these two,
 * and the fitting one also tries the new artifact on its own training rows before writing it.
 */
#include "neural/deep/response_curve.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "neural/deep/batched.hpp"
#include "neural/deep/finite.hpp"
#include "neural/deep/model_backend.hpp"
#include "neural/deep/records_json.hpp"
#include "neural/deep/schema_hash.hpp"
#include "neural/deep/slope_ridge.hpp"
#include "neural/deep/tanh_network.hpp"
#include "neural/deep/widths.hpp"

namespace venlora::neural::deep {

namespace {

// Keeps a forced slope strictly off zero: on flat data "increasing" gives 1e-9 rather than 0, so
// the score still rises with the candidate.
constexpr double kMinimumSlope = 0.000000001;

// The mode sets the sign and the estimate gives the size: -0.3 becomes 0.3 under "increasing" and
// stays -0.3 under "decreasing". Without a mode the estimate passes unchanged.
NeuralResult<double> monotone_slope(double b, std::optional<std::string_view> mode) {
  if (!mode) return b;
  if (*mode == "increasing") return std::max(std::fabs(b), kMinimumSlope);
  if (*mode == "decreasing") return -std::max(std::fabs(b), kMinimumSlope);
  return neural_error("unknown monotone mode " + std::string(*mode));
}

// The base rates a binary fit starts from are clamped to [1e-6, 1 - 1e-6];
// the logistic slope may move the logit across the candidates' range by at
// most the span between those two, which bounds it on separable data, where
// the likelihood grows without end as the slope does.
constexpr double kBaseRateBound = 0.000001;
constexpr int kNewtonSteps = 25;
// The step factor runs from 1 down to 2^-39 before a Newton step is given up.
constexpr int kStepHalvings = 40;

struct LogitLine {
  double level = 0.0;  // the logit at the mean candidate value
  double slope = 0.0;
};

// Minus the log-likelihood of responses y (not range-checked: 1.5 is taken
// as given) under logit = level + slope * d, with softplus kept stable.
double logistic_loss(const LogitLine& line, std::span<const double> d, std::span<const double> y) {
  double total = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const double z = line.level + line.slope * d[i];
    // Both branches raise e to a power that is not positive, so exp cannot overflow. At z = 1000
    // the first gives 1000 + log1p(0) = 1000, where a plain log(1 + exp(z)) would be infinite.
    const double softplus = z > 0.0 ? z + std::log1p(std::exp(-z)) : std::log1p(std::exp(z));
    total += softplus - y[i] * z;
  }
  return total;
}

// The slope of a one-variable logistic fit of the response on the candidate
// value: Newton steps on (level, slope) from the base-rate logit and a flat
// line, each halved until the loss does not grow, inside the bounds above;
// steps stop when they no longer move the line or the curvature vanishes.
double logistic_candidate_slope(std::span<const double> d, std::span<const double> y, double base_rate) {
  // A base rate of exactly 0 or 1 would make the starting logit infinite.
  const double p0 = std::min(std::max(base_rate, kBaseRateBound), 1.0 - kBaseRateBound);
  // log(999999), about 13.8: the largest size the level may take on either side of zero.
  const double level_bound = std::log((1.0 - kBaseRateBound) / kBaseRateBound);
  // Needs at least one value in d; the fit calls this after its rows have been found non-empty.
  double low = d[0], high = d[0];
  for (double v : d) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  const double range = high - low;
  // Equal candidate values say nothing about a slope. The negated test also stops a NaN range,
  // which a plain "range <= 0.0" would let through.
  if (!(range > 0.0)) return 0.0;
  // For candidates spread over a range of 4 the slope stays within 27.63 / 4, about 6.9 on either
  // side of zero.
  const double slope_bound = 2.0 * level_bound / range;
  auto bounded = [&](LogitLine line) {
    line.level = std::clamp(line.level, -level_bound, level_bound);
    line.slope = std::clamp(line.slope, -slope_bound, slope_bound);
    return line;
  };
  LogitLine line{std::log(p0 / (1.0 - p0)), 0.0};
  double loss = logistic_loss(line, d, y);
  for (int step = 0; step < kNewtonSteps; ++step) {
    // g0 and g1 collect the gradient of the loss in level and slope; h00, h01 and h11 are its
    // symmetric second-derivative matrix, with p * (1 - p) as the weight of each row.
    double g0 = 0.0, g1 = 0.0, h00 = 0.0, h01 = 0.0, h11 = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      const double p = 1.0 / (1.0 + std::exp(-(line.level + line.slope * d[i])));
      const double r = p - y[i], w = p * (1.0 - p);
      g0 += r;
      g1 += r * d[i];
      h00 += w;
      h01 += w * d[i];
      h11 += w * d[i] * d[i];
    }
    const double det = h00 * h11 - h01 * h01;
    // Once the probabilities saturate at 0 or 1 the weights vanish and det falls to zero; dividing
    // by it would ruin the line, so the last accepted one is kept.
    if (!std::isfinite(det) || !(det > 0.0) || !std::isfinite(g0) || !std::isfinite(g1)) break;
    // The two steps solve the 2x2 Newton system directly, using the inverse of the matrix.
    const double step_level = -(h11 * g0 - h01 * g1) / det;
    const double step_slope = -(h00 * g1 - h01 * g0) / det;
    double t = 1.0;
    bool moved = false;
    for (int halving = 0; halving < kStepHalvings; ++halving, t *= 0.5) {
      // The trial is clamped before its loss is taken, so the loss compared is that of the line
      // actually stored.
      const LogitLine next = bounded({line.level + t * step_level, line.slope + t * step_slope});
      const double next_loss = logistic_loss(next, d, y);
      // A NaN loss fails this test and leads to another halving. An equal loss is accepted, and
      // the movement test below then ends the search if the line stood still.
      if (next_loss <= loss) {
        // The slope change is scaled by the range so that both terms are in logit units. It must
        // be measured before line is overwritten.
        moved = std::fabs(next.level - line.level) + std::fabs(next.slope - line.slope) * range > 1e-12;
        line = next;
        loss = next_loss;
        break;
      }
    }
    // Also reached with moved still false when no halving was accepted.
    if (!moved) break;
  }
  return line.slope;
}

}  // namespace

// The first row sets the width the others must match. Success guarantees at least one row and one
// feature, which lets callers use rows.front() and divide by the row count.
NeuralStatus validate_response_rows(const std::vector<DeepResponseRow>& rows, bool fitting) {
  if (rows.empty()) return neural_error("response rows cannot be empty");
  const std::size_t width = rows.front().features.size();
  if (width == 0) return neural_error("response rows must contain at least one feature");
  for (const auto& row : rows) {
    if (row.features.size() != width || !all_finite(row.features))
      return neural_error("all response feature rows must be finite and have the same width");
    if (!std::isfinite(row.candidate_value)) return neural_error("candidate values must be finite");
    if (fitting && !row.response) return neural_error("fit rows must include response values");
  }
  return {};
}

// Means and slope come from the raw rows, the network is trained on features plus candidate, and
// the candidate's column is then cut away. An unknown backend name fails before the rows are
// looked at, and an unknown monotone mode before training starts.
NeuralResult<DeepResponseArtifact> fit_response_curve_model(const std::vector<DeepResponseRow>& rows,
                                                            std::string_view response_type,
                                                            std::optional<std::string_view> monotone,
                                                            std::optional<std::string_view> backend) {
  auto selection = VL_TRY(resolve_network_backend(backend));
  VL_CHECK(validate_response_rows(rows, true));
  const std::size_t width = rows.front().features.size();
  const double n = static_cast<double>(rows.size());
  DeepResponseArtifact a;
  a.feature_means.assign(width, 0.0);
  for (const auto& row : rows)
    for (std::size_t j = 0; j < width; ++j) a.feature_means[j] += row.features[j];
  for (double& m : a.feature_means) m /= n;
  double sum_y = 0.0, sum_c = 0.0;
  for (const auto& row : rows) {
    sum_y += *row.response;
    sum_c += row.candidate_value;
  }
  const double mean_y = sum_y / n;
  const double mean_c = sum_c / n;
  double s_cc = 0.0, s_cy = 0.0, largest_c = 0.0;
  for (const auto& row : rows) {
    const double dc = row.candidate_value - mean_c;
    s_cc += dc * dc;
    s_cy += (*row.response - mean_y) * dc;
    largest_c = std::max(largest_c, row.candidate_value * row.candidate_value);
  }
  const bool binary = response_type == "binary";
  // s_cc is zero when the candidate values do not vary; the slope is then 0 unless a monotone mode
  // lifts it to the minimum.
  double estimated = s_cc > 0.0 ? s_cy / (s_cc + one_variable_slope_ridge(s_cc, n, largest_c)) : 0.0;
  if (binary && s_cc > 0.0) {
    // The score of a binary model is a logit: a least-squares slope of the
    // 0/1 responses is in probability units, far too flat on that scale.
    std::vector<double> centred(rows.size()), responses(rows.size());
    // Centring makes the level of the logistic line the logit at the mean candidate, which is
    // where the base-rate start belongs.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      centred[i] = rows[i].candidate_value - mean_c;
      responses[i] = *rows[i].response;
    }
    estimated = logistic_candidate_slope(centred, responses, mean_y);
  }
  const double slope = VL_TRY(monotone_slope(estimated, monotone));

  // The network sees the candidate value as a last input; what it learns
  // for that column is dropped below, the slope carries the candidate.
  FeatureRows inputs(rows.size());
  std::vector<double> targets(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    inputs[i].reserve(width + 1);
    inputs[i] = rows[i].features;
    inputs[i].push_back(rows[i].candidate_value);
    targets[i] = *rows[i].response;
  }
  // Must have width + 1 entries like each input row, while a.feature_means keeps just the features
  // that prediction will pass.
  std::vector<double> centring = a.feature_means;
  centring.push_back(mean_c);
  auto net = binary ? VL_TRY(train_logit_tanh_network(inputs, targets, centring, mean_y, selection))
                    : VL_TRY(train_tanh_network(inputs, targets, centring, mean_y, selection));
  for (auto& row : net.hidden_weights)
    if (row.size() > width) row.resize(width);

  a.model_class = "ResponseCurveModel";
  a.model_version = "1";
  a.response_type = std::string(response_type);
  if (monotone) a.monotone = std::string(*monotone);
  // Has to run after the rows are cut to width and before the network's vectors are moved into the
  // artifact.
  a.feature_weights = effective_feature_weights(net.hidden_weights, net.output_weights, width);
  // Moves the centring into the intercept so that prediction can use the raw candidate. With mean
  // 10, slope -0.5 and network intercept 2 it stores 7, and a candidate of 10 scores 7 - 5 = 2
  // again.
  a.intercept = net.intercept - mean_c * slope;
  a.candidate_slope = slope;
  a.hidden_weights = std::move(net.hidden_weights);
  a.hidden_biases = std::move(net.hidden_biases);
  a.output_weights = std::move(net.output_weights);
  // Responses are not range-checked, so their mean can lie outside [0, 1] and is clamped before it
  // is stored as a rate.
  if (binary) a.calibration = {{"positive_rate", std::min(std::max(mean_y, 0.0), 1.0)}};
  a.schema_hash = build_schema_hash(response_type, width);
  a.backend = std::move(selection);
  return a;
}

// The checks run in a needed order: rows must be known to be non-empty before rows.front() is
// read, and since they share one width, comparing the first with the artifact covers the rest.
NeuralResult<std::vector<DeepResponsePrediction>> predict_response_curve(const DeepResponseArtifact& a,
                                                                         const std::vector<DeepResponseRow>& rows) {
  VL_CHECK(check_artifact_widths(a));
  VL_CHECK(validate_response_rows(rows, false));
  VL_CHECK(check_row_width(rows.front().features.size(), a.feature_means.size()));
  std::vector<double> base(rows.size());
  FeatureRows features(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The linear part goes in as the base, to which the chosen scorer adds the features' share.
    base[i] = rows[i].candidate_value * a.candidate_slope + a.intercept;
    features[i] = rows[i].features;
  }
  auto scores =
      a.hidden_weights.empty()
          ? VL_TRY(predict_batched_affine_scores(a.backend, features, a.feature_means, a.feature_weights, base))
          : VL_TRY(predict_batched_tanh_network(a.backend, features, a.feature_means, a.hidden_weights,
                                                a.hidden_biases, a.output_weights, base));
  const bool binary = a.response_type == "binary";
  std::vector<DeepResponsePrediction> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& p = out[i];
    p.group_id = rows[i].group_id;
    p.candidate_id = rows[i].candidate_id;
    p.candidate_value = rows[i].candidate_value;
    p.response_score = scores[i];
    if (binary) {
      // The score is a logit for binary models, so 0 maps to a probability of 0.5.
      p.response_probability = 1.0 / (1.0 + std::exp(-scores[i]));
      p.calibrated_probability = p.response_probability;
    }
  }
  return out;
}

namespace {

// Runs the fresh artifact over its training rows and turns a non-finite score into an error at fit
// time. An artifact without a hidden layer passes at once, as it has no network to test.
NeuralStatus check_response_network_precision(const DeepResponseArtifact& a, const std::vector<DeepResponseRow>& rows) {
  constexpr std::string_view kMessage =
      "responses or features of this size take the response curve network past single precision";
  if (a.hidden_weights.empty()) return {};
  if (!network_inputs_fit_single_precision(a, rows)) return neural_error(std::string(kMessage));
  for (const auto& p : VL_TRY(predict_response_curve(a, rows)))
    if (!std::isfinite(p.response_score)) return neural_error(std::string(kMessage));
  return {};
}

}  // namespace

// The finite check comes before the trial prediction and both before writing, because the writer
// would turn a non-finite number into null without an error.
NeuralResult<std::string> fit_response_curve_json(const std::vector<DeepResponseRow>& rows,
                                                  std::string_view response_type,
                                                  std::optional<std::string_view> monotone,
                                                  std::optional<std::string_view> backend) {
  auto artifact = VL_TRY(fit_response_curve_model(rows, response_type, monotone, backend));
  VL_CHECK(check_finite_artifact(artifact));
  VL_CHECK(check_response_network_precision(artifact, rows));
  return write_deep_json(artifact);
}

NeuralResult<std::string> predict_response_curve_json(const DeepResponseArtifact& artifact,
                                                      const std::vector<DeepResponseRow>& rows) {
  return write_deep_json(VL_TRY(predict_response_curve(artifact, rows)));
}

}  // namespace venlora::neural::deep
