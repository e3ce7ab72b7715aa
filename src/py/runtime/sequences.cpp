#include "py/runtime/sequences.hpp"

namespace venlora::py {

namespace sequence_conversion {
namespace {

PyResult<std::pair<std::uint64_t, std::uint64_t>> to_pair(PyObject* o) {
  VL_PY(items, to_tuple(o, 2));
  VL_PY(first, to_u64((*items)[0]));
  VL_PY(second, to_u64((*items)[1]));
  return std::pair{*first, *second};
}

PyResult<std::array<std::uint64_t, 3>> to_triple(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    VL_PY(v, to_u64((*items)[i]));
    out[i] = *v;
  }
  return out;
}

}  // namespace
}  // namespace sequence_conversion

PyResult<float> to_f32(PyObject* o) {
  VL_PY(v, to_f64(o));
  // Beyond the single-precision range the value becomes infinite, which the
  // consumers refuse.
  return static_cast<float>(*v);
}

PyResult<std::vector<float>> to_f32_vector(PyObject* o) { return to_list(o, to_f32); }
PyResult<std::vector<std::vector<float>>> to_f32_rows(PyObject* o) { return to_list(o, to_f32_vector); }
PyResult<std::vector<std::uint64_t>> to_u64_vector(PyObject* o) { return to_list(o, to_u64); }
PyResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> to_pair_list(PyObject* o) {
  return to_list(o, sequence_conversion::to_pair);
}
PyResult<std::vector<std::array<std::uint64_t, 3>>> to_triple_list(PyObject* o) {
  return to_list(o, sequence_conversion::to_triple);
}

}  // namespace venlora::py
