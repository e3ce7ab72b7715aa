// CoordinateMatrix: one planar point per dataset row.
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace coordinate_matrix {
namespace {

using geo_core::CoordinateMatrix;

// x and y arrive as two separate number lists and are paired by position, so x = [1, 2] with y =
// [3, 4] describes the points (1, 3) and (2, 4). The object is built as the type passed in, which
// lets a Python subclass get an instance of itself.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::CoordinateMatrix_new;
  VL_PY(x, call.required(A::x, to_f64_list));
  VL_PY(y, call.required(A::y, to_f64_list));
  VL_PY(crs, call.optional(A::crs, to_text));
  VL_PY(id_col, call.optional(A::id_col, to_text));
  // make can refuse its input, and a refusal leaves here before a Python object is created. The
  // four moved-from values must not be read after this call.
  VL_PY(matrix, CoordinateMatrix::make(std::move(*x), std::move(*y), std::move(*crs), std::move(*id_col)));
  return into_py_object_of_type(std::move(*matrix), type);
}

}  // namespace
}  // namespace coordinate_matrix

void register_coordinate_matrix(Registrar& r) {
  using namespace coordinate_matrix;
  using Ids = ids::CoordinateMatrix;
  r.constructor(Ids::constructor, construct);
  r.noargs(Ids::len, computed_getter<CoordinateMatrix, geo::length_of<CoordinateMatrix>>);
  r.noargs(Ids::to_json, to_json_method<CoordinateMatrix, kWhole, &CoordinateMatrix::to_json>);
  r.method(Ids::from_json, from_json_method<&CoordinateMatrix::from_json, kWhole, Ids::from_json_args::value>);
  r.klass(Ids::klass, class_entry_of<CoordinateMatrix>());
}

}  // namespace venlora::py
