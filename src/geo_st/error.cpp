/*
 * Turns the error held in GeoStError's variant into text, as a sentence in message() and as the
 * alternative's name with its detail in debug(). Both go through std::visit, which needs an
 * overload for each alternative, so a new kind of error has to be added to both visitors.
 */
#include "geo_st/error.hpp"

#include "support/cancel.hpp"

namespace venlora::geo_st {

// Cancellation has no alternative of its own: it goes through invalid_frame, and the message text
// is what sets it apart.
std::unexpected<GeoStError> cancelled_run() { return invalid_frame(cancel::kCancelledMessage); }

std::string GeoStError::message() const {
  struct Visitor {
    std::string operator()(const InvalidFrame& e) const { return "invalid graph temporal frame: " + e.message; }
    std::string operator()(const NotFit&) const { return "model must be fit before prediction"; }
    std::string operator()(const IoError& e) const { return "io error: " + e.message(); }
    std::string operator()(const json::JsonError& e) const { return "serialization error: " + e.message(); }
    std::string operator()(const InvalidBackend& e) const { return "invalid compute backend: " + e.message; }
  };
  return std::visit(Visitor{}, value);
}

std::string GeoStError::debug() const {
  struct Visitor {
    std::string operator()(const InvalidFrame& e) const { return "InvalidFrame(" + e.message + ")"; }
    std::string operator()(const NotFit&) const { return "NotFit"; }
    std::string operator()(const IoError& e) const { return "Io(" + e.message() + ")"; }
    std::string operator()(const json::JsonError& e) const { return "Serialization(" + e.message() + ")"; }
    std::string operator()(const InvalidBackend& e) const { return "InvalidBackend(" + e.message + ")"; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace venlora::geo_st
