/*
 * Picks the display text by the variant's active alternative; an alternative added without a
 * matching overload here fails to compile.
 */
#include "geo_core/error.hpp"

namespace venlora::geo_core {

std::string GeoCoreError::message() const {
  struct Visitor {
    std::string operator()(const InvalidInput& e) const { return e.message; }
    std::string operator()(const Serialization& e) const { return "serialization failed: " + e.error.message(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace venlora::geo_core
