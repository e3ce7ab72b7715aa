#pragma once
// The JSON form of a covariance kernel: its canonical name; any accepted
// spelling reads back. Defined in kernel_json.cpp.
#include <string_view>

#include "geostats/kernels/kernel.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geostats::CovarianceKernel> {
  static constexpr std::string_view word = "a string";
  static JsonStatus read(Reader& r, geostats::CovarianceKernel& out);
  static JsonStatus from_value(const Value& v, geostats::CovarianceKernel& out);
  static void write(Writer& w, const geostats::CovarianceKernel& k);
};

}  // namespace venlora::json
