/*
 * Computes simple forecasts straight from a history, without any fitted state. Each candidate
 * function validates its input first, picks or averages history values by position, and checks
 * that what it returns is finite. History is indexed from the oldest value, so x[n - 1] is the
 * latest and x[n - s] lies one season before the next step. The strict number parser serves the
 * trend mode whose percentage is part of its name.
 */
#include "forecasting/gating/candidate_forecasts.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace venlora::forecasting::gating {

namespace {

constexpr std::string_view kCycleDriftPrefix = "seasonal_cycle_drift_";

bool all_finite(std::span<const double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// `lower` must already be in lower case, since only `text` is folded. The folding covers ASCII
// letters and does not depend on the locale.
bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

CoreResult<double> unsupported_trend_mode(std::string_view mode) {
  return invalid_input("unsupported trend candidate mode '" + std::string(mode) + "'");
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_folded(body, "inf") || equals_folded(body, "infinity")) return sign * std::numeric_limits<double>::infinity();
  if (equals_folded(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, a lone "." or an empty
  // text does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exponent_negative = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exponent_negative = body[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  // The syntax is checked; from_chars does the correctly rounded conversion
  // (it takes neither a '+' nor a sign after the one we removed).
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: overflow to infinity, underflow to zero.
    bool nonzero = false;
    for (char c : body.substr(0, int_digits + (frac_digits ? frac_digits + 1 : 0)))
      if (c >= '1' && c <= '9') nonzero = true;
    value = nonzero && !exponent_negative ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * value;
}

CoreResult<double> trend_candidate(std::span<const double> x, std::uint64_t step, std::uint64_t season_length,
                                   std::string_view mode) {
  if (x.empty()) return invalid_input("trend candidate requires non-empty history");
  if (step == 0) return invalid_input("trend candidate step must be positive");
  if (season_length == 0) return invalid_input("trend candidate season_length must be positive");
  if (!all_finite(x)) return invalid_input("trend candidate history values must be finite");
  const std::size_t n = x.size();
  // One value gives no slope, and n - 1 would be a zero divisor below. This return comes before
  // the mode is looked at.
  if (n == 1) return x[0];
  const double k = static_cast<double>(step);
  const std::uint64_t s = season_length;
  const double last = x[n - 1];
  // The mean change per step depends on the first and last value only. For {10, 12, 16} it is 3,
  // so at step 2 "drift" gives 16 + 6 = 22 and "half_drift" gives 16 + 3 = 19.
  const double c = (x[n - 1] - x[0]) / static_cast<double>(n - 1);
  double result = 0.0;
  if (mode == "drift") {
    result = last + c * k;
  } else if (mode == "half_drift") {
    result = last + (k * 0.5) * c;
  } else if (mode == "seasonal_drift") {
    // The length test keeps the index inside the history; a shorter history starts from the last
    // value. For {10, 12, 16} with season 2 and step 1 the result is 12 + 3 = 15.
    const double base = s != 1 && n >= s ? x[n - s] : last;
    result = base + c * k;
  } else if (mode.size() >= kCycleDriftPrefix.size() && mode.starts_with(kCycleDriftPrefix)) {
    // n < 2s, written so that 2s cannot overflow.
    if (s == 1 || n / 2 < s) {
      // Without two full seasons there is no change between cycles to measure, so the last value
      // stands and the percentage is not parsed.
      result = last;
    } else {
      // The percentage is whatever follows the last underscore: "seasonal_cycle_drift_50" gives
      // 50. An empty or malformed tail makes the whole mode unsupported.
      const auto p = parse_decimal(mode.substr(mode.rfind('_') + 1));
      if (!p) return unsupported_trend_mode(mode);
      // The change between values one season apart, spread over the steps of a season. For {10,
      // 20, 14, 28} with season 2 it is (14 - 10) / 2 = 2; at 50 percent and step 3 the forecast
      // is 0.5 * 3 * 2 + 14 = 17.
      const double g = (x[n - s] - x[n - 2 * s]) / static_cast<double>(s);
      result = ((*p / 100.0) * k) * g + x[n - s];
    }
  } else {
    return unsupported_trend_mode(mode);
  }
  // Finite history is not enough: the arithmetic can overflow, and parse_decimal accepts inf and
  // nan as a percentage.
  if (!std::isfinite(result)) return invalid_input("trend candidate forecast must be finite");
  return result;
}

CoreResult<double> seasonal_naive_candidate(std::span<const double> x, std::uint64_t season_length) {
  if (x.empty()) return invalid_input("seasonal naive candidate requires non-empty history");
  if (season_length == 0) return invalid_input("seasonal naive candidate season_length must be positive");
  const std::size_t n = x.size();
  // A history of exactly one season yields its oldest value, a shorter one its latest. Only the
  // chosen value is checked for finiteness, not the rest of the history.
  const double value = n >= season_length ? x[n - season_length] : x[n - 1];
  if (!std::isfinite(value)) return invalid_input("seasonal naive candidate forecast must be finite");
  return value;
}

CoreResult<double> calendar_profile_candidate(std::span<const double> x, std::span<const std::uint32_t> day_of_months,
                                              std::uint32_t target_day_of_month, std::string_view mode,
                                              std::optional<std::uint64_t> elapsed_phase_period) {
  if (x.empty()) return invalid_input("calendar profile candidate requires non-empty history");
  if (day_of_months.size() != x.size())
    return invalid_input("calendar profile candidate history values and day indexes must align");
  if (!all_finite(x)) return invalid_input("calendar profile candidate history values must be finite");
  const std::size_t n = x.size();
  // Used when no position matches the profile: the value seven positions from the end, or the
  // latest one in a shorter history.
  const double fallback = n >= 7 ? x[n - 7] : x[n - 1];
  // Negative zero is the neutral start of a floating-point sum; starting from 0.0 would turn a sum
  // of only -0.0 values into +0.0.
  double sum = -0.0;
  std::size_t count = 0;
  if (mode == "elapsed_phase") {
    if (!elapsed_phase_period) return invalid_input("elapsed phase calendar profile requires a phase period");
    const std::uint64_t p = *elapsed_phase_period;
    if (p < 2) return invalid_input("elapsed phase calendar profile period must be at least 2");
    // The positions in the phase of the next step n.
    for (std::uint64_t i = n % p; i < n; i += p) {
      sum += x[i];
      ++count;
    }
  } else if (mode == "day_of_month") {
    // Indexing day_of_months by i relies on the equal lengths checked at the top.
    for (std::size_t i = 0; i < n; ++i)
      if (day_of_months[i] == target_day_of_month) {
        sum += x[i];
        ++count;
      }
  } else {
    return invalid_input("unsupported calendar profile candidate mode '" + std::string(mode) + "'");
  }
  const double forecast = count == 0 ? fallback : sum / static_cast<double>(count);
  if (!std::isfinite(forecast)) return invalid_input("calendar profile candidate forecast must be finite");
  return forecast;
}

CoreResult<std::vector<double>> weighted_blend_candidate(std::span<const double> primary, std::span<const double> secondary,
                                                         double w) {
  if (primary.size() != secondary.size()) return invalid_input("weighted blend forecast inputs must have equal length");
  // NaN passes both range comparisons, so the finiteness test is what rejects it.
  if (!std::isfinite(w) || w < 0.0 || w > 1.0)
    return invalid_input("weighted blend forecast weight must be finite and between 0 and 1");
  std::vector<double> out(primary.size());
  const double rest = 1.0 - w;
  for (std::size_t i = 0; i < primary.size(); ++i) {
    // Both values are checked even when a weight of 0 or 1 would cancel one of them, since
    // infinity times zero is NaN.
    if (!std::isfinite(primary[i]) || !std::isfinite(secondary[i]))
      return invalid_input("weighted blend forecast values must be finite");
    // With w = 0.25, a primary of 8 and a secondary of 4 blend to 4 * 0.75 + 8 * 0.25 = 5.
    out[i] = secondary[i] * rest + primary[i] * w;
  }
  return out;
}

}  // namespace venlora::forecasting::gating
