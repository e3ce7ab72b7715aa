/*
 * Builds coordinate matrices from vectors or from JSON text. Both paths assemble the record first
 * and then run the same check, so x and y come out equally long, non-empty and finite. Writing
 * runs no check of its own.
 */
#include "geo_core/records/coordinate_matrix.hpp"

#include <cmath>

#include "geo_core/records/coordinate_matrix_json.hpp"
#include "geo_core/records/json_text.hpp"

namespace venlora::geo_core {

namespace {

GeoStatus check_coordinates(const CoordinateMatrix& m) {
  // Once the lengths are equal, testing x alone for emptiness covers y too.
  if (m.x.empty() || m.x.size() != m.y.size()) return invalid_input("x and y must have the same positive length");
  // A single NaN or infinity refuses the whole matrix.
  for (double v : m.x)
    if (!std::isfinite(v)) return invalid_input("coordinates must be finite");
  for (double v : m.y)
    if (!std::isfinite(v)) return invalid_input("coordinates must be finite");
  return {};
}

}  // namespace

GeoResult<CoordinateMatrix> CoordinateMatrix::make(std::vector<double> x, std::vector<double> y,
                                                   std::optional<std::string> crs, std::optional<std::string> id_col) {
  CoordinateMatrix m{std::move(x), std::move(y), std::move(crs), std::move(id_col)};
  VL_CHECK(check_coordinates(m));
  return m;
}

GeoResult<CoordinateMatrix> CoordinateMatrix::from_json(std::string_view text) {
  auto m = VL_TRY(read_record_text<CoordinateMatrix>(text));
  VL_CHECK(check_coordinates(m));
  return m;
}

GeoResult<std::string> CoordinateMatrix::to_json() const { return write_record_text(*this); }

}  // namespace venlora::geo_core
