/*
 * Turns the library's error variant into its display text by visiting whichever alternative it
 * holds.
 */
#include "geostats/error.hpp"

namespace venlora::geostats {

namespace {
// Merges the lambdas' call operators into one visitor, so an alternative without a lambda does not
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string GeostatsError::message() const {
  return std::visit(Overloaded{[](const InvalidInput& e) { return "invalid input: " + e.message; },
                               [](const NotFitted&) { return std::string("model is not fitted"); },
                               [](const LinearSolve& e) { return "linear solve failed: " + e.message; }},
                    value);
}

}  // namespace venlora::geostats
