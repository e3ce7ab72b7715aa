// The H3 and S2 cell-id functions and the sparse-set assembly.
#include "geo_core/cells/cell_ids.hpp"
#include "geo_core/cells/sparse_sets.hpp"
#include "py/geo_core/classes.hpp"
#include "py/geo_core/feature_args.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace geo_cell_functions {
namespace {

namespace cg = geo_core::cells;

// For checks that yield no value: success becomes Python's None, and a failure becomes the mapped
// exception. It must run attached, so callers finish the detached part first.
Outcome none_or_error(core::CoreResult<void> result) {
  if (!result) return fail(result);
  return none();
}

// Parses on the calling thread without detaching, and returns the id as a number rather than as
// text.
Outcome h3_normalize_id_text(PyObject*, const Call& call) {
  VL_PY(value, call.required(args::h3_normalize_id_text::value, to_text_view));
  VL_PY(id, geo::geo_value(cg::parse_h3_id(*value)));
  return new_uint(*id);
}

Outcome s2_normalize_id_text(PyObject*, const Call& call) {
  VL_PY(value, call.required(args::s2_normalize_id_text::value, to_text_view));
  VL_PY(id, geo::geo_value(cg::parse_s2_id(*value)));
  // S2 ids use the full 64 bits: those on faces 4 and 5 have the top bit set and would turn
  // negative as a signed integer, hence the unsigned result.
  return new_uint(*id);
}

Outcome h3_normalize_resolution_value(PyObject*, const Call& call) {
  using A = args::h3_normalize_resolution_value;
  // Read as a signed 64-bit value so that inputs such as -1 or 300 get as far as the resolution
  // check, which also receives the field name. A narrower conversion would reject them earlier
  // with a different error.
  VL_PY(value, call.required(A::value, to_i64));
  VL_PY(field, call.required(A::field_name, to_text));
  VL_PY(checked, geo::geo_value(cg::check_h3_resolution(*value, *field)));
  return new_int(*checked);
}

Outcome s2_normalize_level_value(PyObject*, const Call& call) {
  using A = args::s2_normalize_level_value;
  // Wide and signed for the same reason as in the H3 counterpart: the level check, not the
  // conversion, decides on out-of-range values.
  VL_PY(value, call.required(A::value, to_i64));
  VL_PY(field, call.required(A::field_name, to_text));
  VL_PY(checked, geo::geo_value(cg::check_s2_level(*value, *field)));
  return new_int(*checked);
}

Outcome h3_validate_parent_resolutions_value(PyObject*, const Call& call) {
  using A = args::h3_validate_parent_resolutions_value;
  // Here the levels are read as 8-bit values, so 300 already fails in conversion and does not
  // reach the check.
  VL_PY(resolution, call.required(A::resolution, to_u8));
  VL_PY(parents, call.required(A::parent_resolutions, geo::to_u8_list));
  // H3 and S2 share this check; the last argument tells them apart, false for H3 and true for S2.
  return none_or_error(detached([&] { return cg::check_parent_levels(*resolution, *parents, false); }));
}

Outcome s2_validate_parent_levels_value(PyObject*, const Call& call) {
  using A = args::s2_validate_parent_levels_value;
  VL_PY(level, call.required(A::level, to_u8));
  VL_PY(parents, call.required(A::parent_levels, geo::to_u8_list));
  return none_or_error(detached([&] { return cg::check_parent_levels(*level, *parents, true); }));
}

Outcome h3_scaffold_parent_id_value(PyObject*, const Call& call) {
  using A = args::h3_scaffold_parent_id_value;
  VL_PY(cell, call.required(A::cell, to_u64));
  VL_PY(resolution, call.required(A::resolution, to_u8));
  VL_PY(parent, call.required(A::parent_resolution, to_u8));
  // Resolution and parent resolution have the same type, so swapping them would compile; the
  // cell's own resolution comes first.
  VL_PY(id, geo::geo_value(cg::scaffold_parent_id(*cell, *resolution, *parent)));
  return new_uint(*id);
}

Outcome h3_expand_sparse_set_value(PyObject*, const Call& call) {
  using A = args::h3_expand_sparse_set_value;
  VL_PY(values, call.required(A::values, geo::to_u64_list));
  VL_PY(resolution, call.required(A::resolution, to_u8));
  VL_PY(parents, call.required(A::parent_resolutions, geo::to_u8_list));
  // geo_value wraps the detached call from outside, so a core error is mapped after the
  // interpreter is attached again. The lambda refers to the converted lists by reference, and they
  // live until the body returns.
  VL_PY(row, geo::geo_value(geo::detached_on_default_pool(
                 [&] { return cg::expand_sparse_cell_set(*values, *resolution, *parents); })));
  return to_py(*row);
}

// Assembles one row directly on the calling thread. Unlike the column and route forms, it neither
// detaches nor unwraps a result, so errors here come from converting arguments or building the
// Python value.
Outcome geo_assemble_sparse_row_value(PyObject*, const Call& call) {
  using A = args::geo_assemble_sparse_row_value;
  VL_PY(child, call.required(A::child, to_u64));
  VL_PY(parents, call.required(A::parents, geo::to_u64_list));
  auto row = cg::assemble_sparse_row(*child, *parents);
  return to_py(row);
}

Outcome geo_assemble_sparse_column_value(PyObject*, const Call& call) {
  using A = args::geo_assemble_sparse_column_value;
  VL_PY(children, call.required(A::children, geo::to_u64_list));
  VL_PY(columns, call.required(A::parent_columns, geo::to_u64_rows));
  // The children and the nested parent columns were converted separately, with no comparison of
  // their lengths in this body; the core call receives both as given.
  VL_PY(rows, geo::geo_value(
                  geo::detached_on_default_pool([&] { return cg::assemble_sparse_column(*children, *columns); })));
  return to_py(*rows);
}

Outcome geo_assemble_route_sparse_rows_value(PyObject*, const Call& call) {
  // The route arrives as a list of id lists, and the inner lists may differ in length as far as
  // this conversion goes.
  VL_PY(route, call.required(args::geo_assemble_route_sparse_rows_value::route_cells, geo::to_u64_rows));
  VL_PY(rows,
        geo::geo_value(geo::detached_on_default_pool([&] { return cg::assemble_route_sparse_rows(*route); })));
  return to_py(*rows);
}

}  // namespace
}  // namespace geo_cell_functions

// All these bodies have the same signature, so the compiler does not notice an H3 body bound to an
// S2 id; id and body must be kept paired by name.
void register_geo_cell_functions(Registrar& r) {
  using namespace geo_cell_functions;
  r.function(ids::h3_normalize_id_text, h3_normalize_id_text);
  r.function(ids::s2_normalize_id_text, s2_normalize_id_text);
  r.function(ids::h3_normalize_resolution_value, h3_normalize_resolution_value);
  r.function(ids::s2_normalize_level_value, s2_normalize_level_value);
  r.function(ids::h3_validate_parent_resolutions_value, h3_validate_parent_resolutions_value);
  r.function(ids::s2_validate_parent_levels_value, s2_validate_parent_levels_value);
  r.function(ids::h3_scaffold_parent_id_value, h3_scaffold_parent_id_value);
  r.function(ids::h3_expand_sparse_set_value, h3_expand_sparse_set_value);
  r.function(ids::geo_assemble_sparse_row_value, geo_assemble_sparse_row_value);
  r.function(ids::geo_assemble_sparse_column_value, geo_assemble_sparse_column_value);
  r.function(ids::geo_assemble_route_sparse_rows_value, geo_assemble_route_sparse_rows_value);
}

}  // namespace venlora::py
