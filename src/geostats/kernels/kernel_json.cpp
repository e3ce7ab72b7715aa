/*
 * Carries a covariance kernel to and from a JSON string. Both read paths share
 * parse_covariance_kernel and turn its message into a JSON error.
 */
#include "geostats/kernels/kernel_json.hpp"

#include <string>

#include "support/json/record.hpp"

namespace venlora::json {

JsonStatus Codec<geostats::CovarianceKernel>::read(Reader& r, geostats::CovarianceKernel& out) {
  std::string text;
  VL_CHECK(r.read_string(text));
  auto kernel = geostats::parse_covariance_kernel(text);
  if (!kernel) return std::unexpected(r.error(kernel.error().message()));
  // Assigned only after a successful parse, so a failure leaves out unchanged.
  out = *kernel;
  return {};
}

JsonStatus Codec<geostats::CovarianceKernel>::from_value(const Value& v, geostats::CovarianceKernel& out) {
  if (!v.is_string()) return std::unexpected(value_invalid_type(v, word));
  auto kernel = geostats::parse_covariance_kernel(v.as_string());
  if (!kernel) return std::unexpected(value_error(kernel.error().message()));
  out = *kernel;
  return {};
}

// Reading back "matern_3_2" relies on the alias "matern32", since parsing drops underscores.
void Codec<geostats::CovarianceKernel>::write(Writer& w, const geostats::CovarianceKernel& k) { w.string(k.name()); }

}  // namespace venlora::json
