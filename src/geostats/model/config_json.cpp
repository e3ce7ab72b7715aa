/*
 * Binds each JSON key of the configuration to its member in one table and instantiates the codec
 * built on that table.
 */
#include "geostats/model/config_json.hpp"

#include "geostats/kernels/kernel_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

// The table's order is not the struct's, where kernel comes first; a new member goes in at its
// key's sorted place.
template <>
struct RecordTraits<geostats::NearestNeighborGpConfig> {
  using C = geostats::NearestNeighborGpConfig;
  static constexpr std::string_view name = "NearestNeighborGpConfig";
  // Written in byte order of the keys, as the regressor has always reported them.
  static constexpr auto fields = std::tuple{
      required("anisotropy_angle_degrees", &C::anisotropy_angle_degrees),
      required("anisotropy_scaling", &C::anisotropy_scaling),
      required<U64Codec>("brute_force_threshold", &C::brute_force_threshold),
      required("duplicate_tolerance", &C::duplicate_tolerance),
      required("kernel", &C::kernel),
      required<U64Codec>("n_neighbors", &C::n_neighbors),
      required("nugget", &C::nugget),
      required("range", &C::range),
      required("sill", &C::sill)};
};

// The header declares this instantiation extern, so files that include it link against the one
// made here.
template struct DeclaredCodec<geostats::NearestNeighborGpConfig>;

}  // namespace venlora::json
