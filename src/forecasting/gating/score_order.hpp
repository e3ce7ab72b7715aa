#pragma once
// The one order of scores: ascending under the IEEE 754 total order (negative
// NaN, -inf, ..., -0.0, +0.0, ..., +inf, positive NaN), ties to the name in
// byte order, a proper prefix first.
#include <compare>
#include <string_view>

namespace venlora::forecasting::gating {

inline bool score_less(double a, double b) { return std::strong_order(a, b) < 0; }
inline bool score_equal(double a, double b) { return std::strong_order(a, b) == 0; }

// (score, name) strictly before (score, name).
inline bool scored_before(double a, std::string_view name_a, double b, std::string_view name_b) {
  const auto c = std::strong_order(a, b);
  if (c != 0) return c < 0;
  return name_a < name_b;
}

}  // namespace venlora::forecasting::gating
