/*
 * Maps the scaler's two members to required JSON keys and instantiates here the codec that the
 * header declares extern.
 */
#include "neural/scaler/scaler_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<neural::StandardScaler> {
  using C = neural::StandardScaler;
  static constexpr std::string_view name = "StandardScaler";
  static constexpr auto fields = std::tuple{required("mean", &C::mean), required("scale", &C::scale)};
};

template struct DeclaredCodec<neural::StandardScaler>;

}  // namespace venlora::json
