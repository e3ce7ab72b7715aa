/*
 * Declares the members of the coordinate matrix's JSON form and instantiates its codec, the one
 * definition behind the header's extern template declaration.
 */
#include "geo_core/records/coordinate_matrix_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_core::CoordinateMatrix> {
  using C = geo_core::CoordinateMatrix;
  static constexpr std::string_view name = "CoordinateMatrix";
  static constexpr auto fields = std::tuple{required("x", &C::x), required("y", &C::y), optional("crs", &C::crs),
                                            optional("id_col", &C::id_col)};
};

template struct DeclaredCodec<geo_core::CoordinateMatrix>;

}  // namespace venlora::json
