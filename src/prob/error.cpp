/*
 * Returns the held alternative's message by reference, valid while the error lives.
 */
#include "prob/error.hpp"

namespace venlora::prob {

const std::string& ProbError::message() const {
  return std::visit([](const auto& e) -> const std::string& { return e.message; }, value);
}

}  // namespace venlora::prob
