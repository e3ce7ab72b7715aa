/*
 * Answers every question about an expert by visiting the variant, so name, rank, row requirement,
 * forecaster and JSON record all follow from the alternative it holds. Row requirements come from
 * the parameters alone and do not check them; parameters are checked in build_forecaster, which
 * turns a description into an unfitted forecaster or an error. The if constexpr chains end in
 * catch-all branches, so a newly added kind compiles without a branch of its own: it would need 1
 * row, be built as the auto Kalman forecaster and write only its model name.
 */
#include "forecasting/local/bank/classical_expert_config.hpp"

#include <limits>

#include "forecasting/local/algorithms/theta.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests the bound by division, so the test itself cannot wrap. With plus = 1 the largest accepted
// m is 2^63 - 1, which gives exactly 2^64 - 1; m = 2^63 gives no value.
std::optional<std::uint64_t> doubled(std::uint64_t m, std::uint64_t plus) {
  if (m > (kMax - plus) / 2) return std::nullopt;
  return 2 * m + plus;
}

// Lifts the result of a concrete forecaster's factory into the common LocalForecaster type; an
// error passes through unchanged.
template <class F>
CoreResult<LocalForecaster> wrap(CoreResult<F> f) {
  if (!f) return std::unexpected(std::move(f).error());
  return LocalForecaster(std::move(*f));
}

}  // namespace

// The name is a static member, so it is read through the decayed type of the visited alternative.
// The returned view refers to a string literal and outlives the config.
std::string_view expert_name(const ClassicalExpertConfig& c) {
  return std::visit([](const auto& x) { return std::decay_t<decltype(x)>::kName; }, c);
}
std::uint8_t expert_tie_rank(const ClassicalExpertConfig& c) {
  return std::visit([](const auto& x) { return std::decay_t<decltype(x)>::kTieRank; }, c);
}

std::optional<std::uint64_t> expert_minimum_rows(const ClassicalExpertConfig& config) {
  using namespace experts;
  // For a season length of 12, seasonal_ets needs 24 rows, while auto_ets and optimized_theta need
  // 25; optimized_theta without a season needs 3. Kinds not named in the chain, such as naive and
  // auto_arima, need 1.
  return std::visit([](const auto& x) -> std::optional<std::uint64_t> {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, SeasonalNaive>) return x.season_length;
    else if constexpr (std::is_same_v<T, WindowAverage>) return x.window_size;
    else if constexpr (std::is_same_v<T, SeasonalWindowAverage>) {
      // The zero test keeps the division defined; a zero window_count then gives a requirement of
      // 0, and build_forecaster is what refuses it. A season length of 7 with 4 windows needs 28
      // rows.
      if (x.window_count != 0 && x.season_length > kMax / x.window_count) return std::nullopt;
      return x.season_length * x.window_count;
    } else if constexpr (std::is_same_v<T, Theta> || std::is_same_v<T, Ets> || std::is_same_v<T, Kalman> ||
                         std::is_same_v<T, AutoLocalLevelKalman>)
      return 2;
    else if constexpr (std::is_same_v<T, OptimizedTheta>)
      return x.season_length ? doubled(*x.season_length, 1) : std::optional<std::uint64_t>(3);
    else if constexpr (std::is_same_v<T, SeasonalEts>) return doubled(x.season_length, 0);
    else if constexpr (std::is_same_v<T, AutoEts>) return doubled(x.season_length, 1);
    else if constexpr (std::is_same_v<T, AutoKalman>) return 3;
    else return 1;
  }, config);
}

bool experts_equal(const ClassicalExpertConfig& a, const ClassicalExpertConfig& b) { return a == b; }

CoreResult<LocalForecaster> build_forecaster(const ClassicalExpertConfig& config) {
  using namespace experts;
  // Each branch must return the same CoreResult type for the visit to compile, which is why
  // concrete factory results go through wrap.
  return std::visit([](const auto& x) -> CoreResult<LocalForecaster> {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, Naive>) return LocalForecaster(NaiveForecaster{});
    else if constexpr (std::is_same_v<T, SeasonalNaive>) {
      if (x.season_length == 0) return invalid_input("season_length must be positive");
      return wrap(SeasonalNaiveForecaster::create(x.season_length));
    } else if constexpr (std::is_same_v<T, WindowAverage>) {
      if (x.window_size == 0) return invalid_input("window_size must be positive");
      return wrap(WindowAverageForecaster::create(x.window_size));
    } else if constexpr (std::is_same_v<T, SeasonalWindowAverage>) {
      if (x.season_length == 0) return invalid_input("season_length must be positive");
      if (x.window_count == 0) return invalid_input("seasonal window_count must be positive");
      return wrap(SeasonalWindowAverageForecaster::create(x.season_length, x.window_count));
    } else if constexpr (std::is_same_v<T, Theta>) {
      // Checked ahead of the factory, so a bad theta or alpha is reported by this validation
      // first.
      VL_CHECK(validate_theta_alpha(x.theta, x.alpha));
      return wrap(ThetaForecaster::create(x.theta, x.alpha, std::nullopt));
    } else if constexpr (std::is_same_v<T, OptimizedTheta>) {
      std::optional<ThetaSeasonality> seasonality;
      if (x.season_length) {
        // An absent season means a fit without seasonality, but a present one must be at least 2:
        // both 0 and 1 are refused here, although expert_minimum_rows still returns a number for
        // them.
        if (*x.season_length < 2) return invalid_input("season_length must be greater than 1 for theta seasonality");
        seasonality = VL_TRY(theta_additive_seasonality(*x.season_length));
      }
      return wrap(OptimizedThetaForecaster::create(kDefaultThetaGrid, kDefaultThetaAlphaGrid, seasonality));
    } else if constexpr (std::is_same_v<T, Ets>) {
      // The two empty arguments take the places of gamma and the season length, which the seasonal
      // branch below fills in.
      return wrap(ETSForecaster::create(x.alpha, x.beta, std::nullopt, std::nullopt));
    } else if constexpr (std::is_same_v<T, SeasonalEts>) {
      return wrap(ETSForecaster::create(x.alpha, x.beta, x.gamma, x.season_length));
    } else if constexpr (std::is_same_v<T, AutoEts>) {
      return wrap(AutoEtsForecaster::with_default_grids(x.season_length));
    } else if constexpr (std::is_same_v<T, AutoArima>) {
      return wrap(AutoARIMAForecaster::create(x.max_p, x.max_d, 2));
    } else if constexpr (std::is_same_v<T, LocalLevelKalman>) {
      // These constants are not fields of the expert, so they do not appear in expert_json; the
      // same holds for the Kalman branch below.
      return wrap(LocalLevelKalmanForecaster::create(0.05, 1.0));
    } else if constexpr (std::is_same_v<T, Kalman>) {
      return wrap(KalmanForecaster::create({0.05, 0.005, 1.0}));
    } else if constexpr (std::is_same_v<T, AutoLocalLevelKalman>) {
      auto f = build_auto_local_level_kalman_config(kDefaultLevelVarianceGrid, kDefaultObservationVarianceGrid, std::nullopt);
      // The grids are compile-time defaults and no caller input reaches this call, so a failure is
      // treated as a programming error and not returned as invalid input.
      VL_ASSERT(f.has_value(), "default auto_local_level_kalman grid is valid");
      return LocalForecaster(std::move(*f));
    } else {
      // Reached by AutoKalman, the one alternative without a named branch.
      auto f = build_auto_kalman_config(kDefaultLevelVarianceGrid, kDefaultTrendVarianceGrid,
                                        kDefaultObservationVarianceGrid, std::nullopt);
      VL_ASSERT(f.has_value(), "default auto_kalman grid is valid");
      return LocalForecaster(std::move(*f));
    }
  }, config);
}

json::Value expert_json(const ClassicalExpertConfig& config) {
  using namespace experts;
  json::Value v = json::Value::object();
  v.set("model", expert_name(config));
  // Adds the parameters after the model name, in alphabetical order within each kind. Kinds
  // without parameters keep the model name alone.
  std::visit([&](const auto& x) {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, SeasonalNaive> || std::is_same_v<T, AutoEts>) v.set("season_length", x.season_length);
    else if constexpr (std::is_same_v<T, WindowAverage>) v.set("window_size", x.window_size);
    else if constexpr (std::is_same_v<T, SeasonalWindowAverage>) {
      v.set("season_length", x.season_length);
      v.set("window_count", x.window_count);
    } else if constexpr (std::is_same_v<T, Theta>) {
      v.set("alpha", x.alpha);
      v.set("theta", x.theta);
    } else if constexpr (std::is_same_v<T, OptimizedTheta>) {
      // The key is written even without a season, as null, so a reader can tell "no season" from a
      // kind that has no such parameter.
      v.set("season_length", x.season_length ? json::Value(*x.season_length) : json::Value(nullptr));
    } else if constexpr (std::is_same_v<T, Ets>) {
      v.set("alpha", x.alpha);
      v.set("beta", x.beta);
    } else if constexpr (std::is_same_v<T, SeasonalEts>) {
      v.set("alpha", x.alpha);
      v.set("beta", x.beta);
      v.set("gamma", x.gamma);
      v.set("season_length", x.season_length);
    } else if constexpr (std::is_same_v<T, AutoArima>) {
      v.set("max_d", x.max_d);
      v.set("max_p", x.max_p);
    }
  }, config);
  return v;
}

}  // namespace venlora::forecasting::local
