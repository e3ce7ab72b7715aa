/*
 * Squared error without parameters: the numeric terms come from the SquaredErrorTerms base, and
 * the rest gives the loss its names and answers the configuration questions.
 */
#pragma once
// Squared error: leaves are weighted means.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loss/loss_terms.hpp"

namespace venlora::core {

struct L2Loss : SquaredErrorTerms {
  static constexpr std::string_view kPythonName = "l2";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"squared_error"}};
  static constexpr std::string_view kJsonTag = "L2";

  static Result<L2Loss, std::string> from_python(const LossParameters&) { return L2Loss{}; }
  void to_python(LossParameters&) const {}
  bool saves() const { return true; }
  // Linear leaves are accepted here, while the absolute, Huber and log losses reject them.
  Result<void, std::string> check(bool) const { return {}; }
  std::optional<double> target_log_offset() const { return std::nullopt; }
};

}  // namespace venlora::core
