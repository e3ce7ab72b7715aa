/*
 * Applies the squared-error terms of the base to log-transformed targets, adding the offset and
 * its validation. The offset is carried as a parameter, yet both from_python and check hold it to
 * 1.0 within 1e-12.
 */
#pragma once
// Squared error of log(target + offset).
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loss/loss_terms.hpp"

namespace venlora::core {

struct LogL2LossConfig : SquaredErrorTerms {
  double offset = 1.0;

  constexpr LogL2LossConfig() = default;
  // The struct has a base class, so plain aggregate braces would offer the first value to the
  // base. This constructor makes LogL2LossConfig{x} set the offset.
  constexpr explicit LogL2LossConfig(double log_offset) : offset(log_offset) {}

  static constexpr std::string_view kPythonName = "log_l2";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 2> kPythonAliases{{"log", "log_squared_error"}};
  static constexpr std::string_view kJsonTag = "LogL2";

  static Result<LogL2LossConfig, std::string> from_python(const LossParameters& p) {
    if (!(std::isfinite(p.offset) && p.offset > 0.0))
      return std::unexpected(std::string("log_offset must be positive and finite"));
    // Tested after the sign so the message fits the input: 0 is reported as not positive, 2.0 as
    // unsupported. An accepted value is kept as given, not rounded to 1.0.
    if (!(std::abs(p.offset - 1.0) <= 1e-12))
      return std::unexpected(std::string("log_l2 currently supports log_offset=1.0"));
    return LogL2LossConfig{p.offset};
  }
  void to_python(LossParameters& p) const { p.offset = offset; }
  bool saves() const { return std::isfinite(offset); }
  Result<void, std::string> check(bool linear_leaves) const {
    if (std::fabs(offset - 1.0) > 1e-12) return std::unexpected(std::string("log_l2 currently supports offset=1.0"));
    if (linear_leaves) return std::unexpected(std::string("log_l2 loss currently requires constant leaves"));
    return {};
  }
  // Trees fit log(target + offset); predictions map back through expm1.
  std::optional<double> target_log_offset() const { return offset; }
};

}  // namespace venlora::core
