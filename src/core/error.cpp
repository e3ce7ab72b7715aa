/*
 * Renders a CoreError as text in two forms, one for display and one for debugging, by visiting the
 * variant it holds.
 */
#include "core/error.hpp"

#include <fmt/format.h>

namespace venlora::core {

std::string CoreError::message() const {
  // std::visit needs an overload for every alternative, so a new error kind does not compile until
  // it gets its text here and in debug.
  struct Visitor {
    std::string operator()(const InvalidInput& e) const { return "invalid input: " + e.message; }
    std::string operator()(const IoError& e) const { return "model IO error: " + e.message(); }
    std::string operator()(const json::JsonError& e) const { return "serialization error: " + e.message(); }
  };
  return std::visit(Visitor{}, value);
}

std::string CoreError::debug() const {
  struct Visitor {
    // The message "bad shape" comes out as InvalidInput("bad shape").
    std::string operator()(const InvalidInput& e) const { return fmt::format("InvalidInput(\"{}\")", e.message); }
    std::string operator()(const IoError& e) const { return fmt::format("Io(\"{}\")", e.message()); }
    std::string operator()(const json::JsonError& e) const { return fmt::format("Serialization(\"{}\")", e.message()); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace venlora::core
