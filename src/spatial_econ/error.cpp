/*
 * Turns whichever alternative a SpatialEconError holds into its display text.
 */
#include "spatial_econ/error.hpp"

namespace venlora::spatial_econ {

std::string SpatialEconError::message() const {
  // One overload per alternative and no catch-all, so a new alternative in the variant does not
  // compile until it has text here. Wrapped errors keep their own wording behind a prefix.
  struct Visitor {
    std::string operator()(const InvalidArgument& e) const { return e.message; }
    std::string operator()(const SingularSystem&) const { return "linear system is singular or ill-conditioned"; }
    std::string operator()(const Io& e) const { return "io error: " + e.error.message(); }
    std::string operator()(const Serialization& e) const { return "serialization error: " + e.error.message(); }
    std::string operator()(const GeoCore& e) const { return "geo core error: " + e.error.message(); }
    std::string operator()(const Accelerator& e) const { return "accelerator backend error: " + e.error.display(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace venlora::spatial_econ
