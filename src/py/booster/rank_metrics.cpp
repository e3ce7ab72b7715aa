// The rank and portfolio module functions: conversions attached, the core
// operation (and the JSON text) detached, nothing kept between calls.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/metrics/rank_buckets.hpp"
#include "core/metrics/rank_calibration.hpp"
#include "core/metrics/rank_calibration_json.hpp"
#include "core/metrics/rank_portfolio.hpp"
#include "core/metrics/rank_portfolio_json.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace rank_metric_functions {
namespace {

using core::metrics::PortfolioPosition;
using core::metrics::PortfolioSide;
using core::metrics::RankAssetRow;
using core::metrics::RankBucketPair;
using Matrix = std::vector<std::vector<double>>;

// A float64 vector array is copied straight from its buffer; anything else is
// read as a sequence of numbers.
PyResult<std::vector<double>> to_values(PyObject* o) {
  // An array that to_array does not accept as a float64 vector is no error yet: its failure is
  // dropped and the array is read as a sequence below. An int64 array therefore takes the slower
  // path.
  if (is_numpy_array(o)) {
    if (auto view = to_array(o, ArrayElement::Float64, 1)) {
      std::vector<double> out(view->size());
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = view->at<double>(static_cast<std::int64_t>(i));
      return out;
    }
  }
  return to_f64_list(o);
}

// Reads a tuple of exactly two items with the observed bucket first: (2, 3) means observed 2,
// predicted 3. Swapping them would still convert without complaint.
PyResult<RankBucketPair> to_bucket_pair(PyObject* o) {
  VL_PY(items, to_tuple(o, 2));
  VL_PY(observed, to_u64((*items)[0]));
  VL_PY(predicted, to_u64((*items)[1]));
  return RankBucketPair{*observed, *predicted};
}

// The order is id, actual, predicted. The two numbers have the same type, so only their position
// tells them apart.
PyResult<RankAssetRow> to_asset_row(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  VL_PY(id, to_text((*items)[0]));
  VL_PY(actual, to_f64((*items)[1]));
  VL_PY(predicted, to_f64((*items)[2]));
  return RankAssetRow{std::move(*id), *actual, *predicted};
}

// A decision tuple as extracted, before its side is read.
struct DecisionTuple {
  // Kept as text so that the whole list is converted before any side is judged. A type error in
  // the last tuple is then reported ahead of a misspelt side in the first.
  std::string side;
  double weight, actual_return, predicted_return;
};

// Reads (side, weight, actual return, predicted return) and checks types only;
// parse_portfolio_decision judges the side afterwards.
PyResult<DecisionTuple> to_decision_tuple(PyObject* o) {
  VL_PY(items, to_tuple(o, 4));
  VL_PY(side, to_text((*items)[0]));
  VL_PY(weight, to_f64((*items)[1]));
  VL_PY(actual, to_f64((*items)[2]));
  VL_PY(predicted, to_f64((*items)[3]));
  return DecisionTuple{std::move(*side), *weight, *actual, *predicted};
}

// The side is exactly "long" or "short", compared byte for byte.
PyResult<PortfolioPosition> parse_portfolio_decision(const DecisionTuple& d) {
  // Left without a value on purpose of the branches below: two of them set it and the third
  // returns, so it is never read unset. "Long" with a capital takes the error branch.
  PortfolioSide side;
  if (d.side == "long")
    side = PortfolioSide::Long;
  else if (d.side == "short")
    side = PortfolioSide::Short;
  else
    return value_error("side must be 'long' or 'short'");
  return PortfolioPosition{side, d.weight, d.actual_return, d.predicted_return};
}

// These adapters give each list type a plain function that can be handed to call.required as a
// converter. Their return types are deduced, so they must be defined above their first use.
auto to_pairs(PyObject* o) { return to_list(o, to_bucket_pair); }
auto to_asset_rows(PyObject* o) { return to_list(o, to_asset_row); }
auto to_decision_tuples(PyObject* o) { return to_list(o, to_decision_tuple); }
// Each row becomes its own vector, so this conversion does not compare row lengths.
auto to_matrix(PyObject* o) { return to_list(o, to_f64_list); }
auto to_buckets(PyObject* o) { return to_list(o, to_u64); }

// A dict of floats in the given (ascending) key order.
template <std::size_t N>
Outcome float_dict(const std::array<std::pair<const char*, double>, N>& members) {
  // The dict keeps insertion order, so the order of the members array is the order a caller sees
  // when iterating. Callers must list their keys already sorted, since nothing here sorts them.
  VL_PY(dict, checked(PyDict_New()));
  for (const auto& [key, value] : members) {
    // A fresh key, not an interned one: the free-threaded interpreter's
    // first interning of a text races with threads looking the same text up.
    Ref k = new_str(key);
    Ref v = new_float(value);
    // PyDict_SetItem takes its own references to key and value, so k and v can drop theirs at the
    // end of each pass. On failure the partly filled dict is released by its owner on return.
    if (PyDict_SetItem(dict->get(), k.get(), v.get()) < 0) return std::unexpected(fetch_error());
  }
  return std::move(*dict);
}

// The closure refers to values and bucket_count by reference. Both are plain C++ data in this
// frame, which waits for the call, so no Python object is touched while detached.
Outcome body_rank_buckets_value(PyObject*, const Call& call) {
  using A = args::rank_buckets_value;
  VL_PY(values, call.required(A::values, to_values));
  VL_PY(bucket_count, call.with_default(A::bucket_count, to_u64));
  VL_PY(buckets, detached([&] { return core::metrics::rank_buckets(*values, *bucket_count); }));
  return to_py(*buckets);
}

// The argument is named asset_rows but holds (observed, predicted) pairs here, not the three-item
// rows that the functions further down take.
Outcome body_rank_hit_rates_value(PyObject*, const Call& call) {
  using A = args::rank_hit_rates_value;
  VL_PY(pairs, call.required(A::asset_rows, to_pairs));
  VL_PY(bucket_count, call.with_default(A::bucket_count, to_u64));
  VL_PY(rates, detached([&] { return core::metrics::rank_hit_rates(*pairs, *bucket_count); }));
  // The dict holds floats only, so the counts are converted too: 3 assets come back as 3.0. A
  // double represents whole numbers exactly up to 2^53.
  return float_dict(std::array<std::pair<const char*, double>, 5>{{
      {"asset_count", static_cast<double>(rates->asset_count)},
      {"directional_extreme_count", static_cast<double>(rates->directional_extreme_count)},
      {"directional_extreme_rate", rates->directional_extreme_rate},
      {"exact_bucket_rate", rates->exact_bucket_rate},
      {"within_one_bucket_rate", rates->within_one_bucket_rate},
  }});
}

// Works in two passes: all tuples are converted first, then their sides are read in order, and the
// first unknown side ends the call before anything is computed.
Outcome body_portfolio_summary_value(PyObject*, const Call& call) {
  using A = args::portfolio_summary_value;
  VL_PY(tuples, call.required(A::decisions, to_decision_tuples));
  std::vector<PortfolioPosition> positions;
  positions.reserve(tuples->size());
  for (const DecisionTuple& t : *tuples) {
    VL_PY(position, parse_portfolio_decision(t));
    positions.push_back(*position);
  }
  VL_PY(s, detached([&] { return core::metrics::portfolio_summary(positions); }));
  return float_dict(std::array<std::pair<const char*, double>, 7>{{
      {"gross_exposure", s->gross_exposure},
      {"long_count", static_cast<double>(s->long_count)},
      {"long_return", s->long_return},
      {"net_exposure", s->net_exposure},
      {"net_return", s->net_return},
      {"short_count", static_cast<double>(s->short_count)},
      {"short_return", s->short_return},
  }});
}

// Returns a list of tuples rather than a dict or JSON text, with the side written out as text.
Outcome body_extreme_portfolio_decisions_value(PyObject*, const Call& call) {
  using A = args::extreme_portfolio_decisions_value;
  VL_PY(rows, call.required(A::asset_rows, to_asset_rows));
  VL_PY(decisions, detached([&] { return core::metrics::extreme_portfolio_decisions(*rows); }));
  // (series_id, side text, weight, actual_return, predicted_return) a row.
  return list_by(*decisions, [](const core::metrics::PortfolioDecision& d) {
    // The view borrows series_id from the decision, so decisions must stay alive until the list
    // has been built.
    return std::tuple{std::string_view(d.series_id), core::metrics::portfolio_side_text(d.side), d.weight,
                      d.actual_return, d.predicted_return};
  });
}

// The arguments shared by the scored-asset, summary and loss functions.
struct ScoredArguments {
  // Owns all its data, so the detached closures can use it by reference without going back to the
  // Python arguments.
  std::vector<RankAssetRow> rows;
  std::uint64_t bucket_count = 0;
  Matrix calibration;
  double shrinkage = 0.0;
};

// A is the argument constants of one of the three functions.
template <class A>
PyResult<ScoredArguments> scored_arguments(const Call& call) {
  // The order of these conversions decides which error is reported when several arguments are
  // wrong. Here bucket_count is required, unlike in rank_buckets_value and rank_hit_rates_value,
  // which have a default.
  VL_PY(rows, call.required(A::asset_rows, to_asset_rows));
  VL_PY(bucket_count, call.required(A::bucket_count, to_u64));
  VL_PY(calibration, call.required(A::calibration_probabilities, to_matrix));
  VL_PY(shrinkage, call.required(A::shrinkage, to_f64));
  return ScoredArguments{std::move(*rows), *bucket_count, std::move(*calibration), *shrinkage};
}

// The text is written inside the closure too, so only the finished string has to be turned into a
// Python object after reattaching.
Outcome body_rank_scored_assets_value(PyObject*, const Call& call) {
  VL_PY(a, scored_arguments<args::rank_scored_assets_value>(call));
  VL_PY(text, detached_on_default_pool([&]() -> core::CoreResult<std::string> {
    // VL_TRY leaves the lambda, not the outer function, when the core fails. The explicit return
    // type lets that error and the string share one result, which VL_PY then turns into the Python
    // error.
    auto assets = VL_TRY(core::metrics::rank_scored_assets(a->rows, a->bucket_count, a->calibration, a->shrinkage));
    return core::metrics::write_rank_scored_assets(assets);
  }));
  return new_str(*text);
}

// Takes the same arguments and the same route as body_rank_scored_assets_value, but writes the
// summary instead of the scored assets.
Outcome body_rank_portfolio_summary_value(PyObject*, const Call& call) {
  VL_PY(a, scored_arguments<args::rank_portfolio_summary_value>(call));
  VL_PY(text, detached_on_default_pool([&]() -> core::CoreResult<std::string> {
    auto summary =
        VL_TRY(core::metrics::rank_portfolio_summary(a->rows, a->bucket_count, a->calibration, a->shrinkage));
    return core::metrics::write_rank_portfolio_summary(summary);
  }));
  return new_str(*text);
}

Outcome body_rank_portfolio_decision_loss_value(PyObject*, const Call& call) {
  using A = args::rank_portfolio_decision_loss_value;
  VL_PY(a, scored_arguments<A>(call));
  // Converted after the four shared arguments, so an error in one of those is reported first.
  VL_PY(weight, call.required(A::rps_tiebreak_weight, to_f64));
  // The result is a single number, so there is no text to write and the core result is returned
  // from the closure as it is.
  VL_PY(loss, detached([&] {
    return core::metrics::rank_portfolio_decision_loss(a->rows, a->bucket_count, a->calibration, a->shrinkage,
                                                       *weight);
  }));
  return new_float(*loss);
}

// Actual and predicted buckets arrive as two separate lists, not as the list of pairs that
// body_rank_hit_rates_value reads.
Outcome body_rank_probability_calibration_value(PyObject*, const Call& call) {
  using A = args::rank_probability_calibration_value;
  VL_PY(actual, call.required(A::actual_buckets, to_buckets));
  VL_PY(predicted, call.required(A::predicted_buckets, to_buckets));
  VL_PY(bucket_count, call.required(A::bucket_count, to_u64));
  VL_PY(support, call.required(A::validation_support, to_u64));
  VL_PY(text, detached([&]() -> core::CoreResult<std::string> {
    auto calibration =
        VL_TRY(core::metrics::rank_probability_calibration(*actual, *predicted, *bucket_count, *support));
    return core::metrics::write_rank_probability_calibration(calibration);
  }));
  return new_str(*text);
}

// Handles one predicted bucket per call and returns its probabilities as Python numbers. The
// calibration is passed in each time as a list of rows.
Outcome body_calibrated_rank_bucket_probabilities_value(PyObject*, const Call& call) {
  using A = args::calibrated_rank_bucket_probabilities_value;
  VL_PY(predicted_bucket, call.required(A::predicted_bucket, to_u64));
  VL_PY(bucket_count, call.required(A::bucket_count, to_u64));
  VL_PY(calibration, call.required(A::calibration_probabilities, to_matrix));
  VL_PY(shrinkage, call.required(A::shrinkage, to_f64));
  VL_PY(p, detached([&] {
    return core::metrics::calibrated_rank_bucket_probabilities(*predicted_bucket, *bucket_count, *calibration,
                                                               *shrinkage);
  }));
  return to_py(*p);
}

}  // namespace
}  // namespace rank_metric_functions

// Pairs each id with its body. A body reads its arguments through the args constants of the same
// name, so the id here and the alias inside the body must be changed together.
void register_rank_metrics(Registrar& r) {
  using namespace rank_metric_functions;
  r.function(ids::rank_buckets_value, body_rank_buckets_value);
  r.function(ids::rank_hit_rates_value, body_rank_hit_rates_value);
  r.function(ids::portfolio_summary_value, body_portfolio_summary_value);
  r.function(ids::extreme_portfolio_decisions_value, body_extreme_portfolio_decisions_value);
  r.function(ids::rank_scored_assets_value, body_rank_scored_assets_value);
  r.function(ids::rank_portfolio_summary_value, body_rank_portfolio_summary_value);
  r.function(ids::rank_portfolio_decision_loss_value, body_rank_portfolio_decision_loss_value);
  r.function(ids::rank_probability_calibration_value, body_rank_probability_calibration_value);
  r.function(ids::calibrated_rank_bucket_probabilities_value, body_calibrated_rank_bucket_probabilities_value);
}

}  // namespace venlora::py
