/*
 * Binds the JSON keys of a lag class to its members, instantiates the codec from that table and
 * uses it to write whole semivariograms.
 */
#include "geostats/variogram/bin_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geostats::VariogramBin> {
  using B = geostats::VariogramBin;
  static constexpr std::string_view name = "VariogramBin";
  static constexpr auto fields =
      std::tuple{required("lag_start", &B::lag_start), required("lag_end", &B::lag_end),
                 required("lag_center", &B::lag_center), required("semivariance", &B::semivariance),
                 required<U64Codec>("pair_count", &B::pair_count)};
};

// Matches the extern declaration in the header, which keeps including files from instantiating the
// codec themselves.
template struct DeclaredCodec<geostats::VariogramBin>;

}  // namespace venlora::json

namespace venlora::geostats {

std::string semivariogram_json(const std::vector<VariogramBin>& bins) { return json::to_json(bins); }

}  // namespace venlora::geostats
