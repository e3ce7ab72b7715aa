#include "geostats/model/config_json.hpp"

#include <string>

#include "support/json/record.hpp"

namespace venlora::json {

namespace {

// A kernel is its canonical name; any accepted spelling reads back.
struct KernelNameCodec {
  static constexpr std::string_view word = "a string";
  static JsonStatus read(Reader& r, geostats::CovarianceKernel& out) {
    std::string text;
    VL_CHECK(r.read_string(text));
    auto kernel = geostats::parse_covariance_kernel(text);
    if (!kernel) return std::unexpected(r.error(kernel.error().message()));
    out = *kernel;
    return {};
  }
  static JsonStatus from_value(const Value& v, geostats::CovarianceKernel& out) {
    if (!v.is_string()) return std::unexpected(value_invalid_type(v, word));
    auto kernel = geostats::parse_covariance_kernel(v.as_string());
    if (!kernel) return std::unexpected(value_error(kernel.error().message()));
    out = *kernel;
    return {};
  }
  static void write(Writer& w, const geostats::CovarianceKernel& k) { w.string(k.name()); }
};

}  // namespace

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
      required<KernelNameCodec>("kernel", &C::kernel),
      required<U64Codec>("n_neighbors", &C::n_neighbors),
      required("nugget", &C::nugget),
      required("range", &C::range),
      required("sill", &C::sill)};
};

template struct DeclaredCodec<geostats::NearestNeighborGpConfig>;

}  // namespace venlora::json
