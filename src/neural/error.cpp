/*
 * Renders the error held in the variant as text, in a display form and a debug form. Each form
 * visits the variant with a local struct that has one overload per alternative, so a new
 * alternative needs an overload in both or std::visit does not compile.
 */
#include "neural/error.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace venlora::neural {

std::string NeuralError::message() const {
  struct Visitor {
    std::string operator()(const InvalidArgument& e) const { return "invalid argument: " + e.message; }
    std::string operator()(const IoError& e) const { return "io error: " + e.message(); }
    std::string operator()(const json::JsonError& e) const { return "json error: " + e.message(); }
    std::string operator()(const ChecksumMismatch& e) const {
      // Both checksums go in as they are, without quotes, unlike in the debug form.
      return fmt::format("checksum mismatch: expected {}, got {}", e.expected, e.actual);
    }
    std::string operator()(const DuplicateId& e) const { return fmt::format("duplicate embedding id: {}", e.id); }
    std::string operator()(const InvalidRowCount& e) const {
      return fmt::format("row count mismatch: expected {}, got {}", e.expected, e.actual);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string NeuralError::debug() const {
  using text::quote_text;
  struct Visitor {
    std::string operator()(const InvalidArgument& e) const { return "InvalidArgument(" + quote_text(e.message) + ")"; }
    // The names printed for this variant and the next are Io and Json, not their type names.
    std::string operator()(const IoError& e) const { return "Io(" + quote_text(e.message()) + ")"; }
    std::string operator()(const json::JsonError& e) const { return "Json(" + quote_text(e.message()) + ")"; }
    std::string operator()(const ChecksumMismatch& e) const {
      // Doubled braces are fmt's escape for a literal one: the row count variant below, with 3
      // expected and 2 actual, prints InvalidRowCount { expected: 3, actual: 2 }.
      return fmt::format("ChecksumMismatch {{ expected: {}, actual: {} }}", quote_text(e.expected),
                         quote_text(e.actual));
    }
    std::string operator()(const DuplicateId& e) const { return fmt::format("DuplicateId({})", e.id); }
    std::string operator()(const InvalidRowCount& e) const {
      return fmt::format("InvalidRowCount {{ expected: {}, actual: {} }}", e.expected, e.actual);
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace venlora::neural
