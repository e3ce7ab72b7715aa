/*
 * Returns the held alternative's message by reference, valid while the error lives.
 */
#include "geo_causal/error.hpp"

namespace venlora::geo_causal {

const std::string& GeoCausalError::message() const {
  return std::visit([](const auto& e) -> const std::string& { return e.message; }, value);
}

}  // namespace venlora::geo_causal
