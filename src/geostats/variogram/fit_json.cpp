/*
 * Binds the JSON keys of a variogram fit to its members and instantiates the codec that the header
 * declares extern.
 */
#include "geostats/variogram/fit_json.hpp"

#include "geostats/kernels/kernel_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geostats::VariogramFit> {
  using F = geostats::VariogramFit;
  static constexpr std::string_view name = "VariogramFit";
  // A new key belongs at its sorted place, not at the end.
  static constexpr auto fields =
      std::tuple{required("kernel", &F::kernel), required("nugget", &F::nugget), required("range", &F::range),
                 required("sill", &F::sill), required("weighted_sse", &F::weighted_sse)};
};

template struct DeclaredCodec<geostats::VariogramFit>;

}  // namespace venlora::json
