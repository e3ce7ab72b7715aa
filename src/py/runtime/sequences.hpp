#pragma once
// Conversions of sequence arguments shared by several families: numbers
// narrowed to single precision, unsigned lists, and lists of index tuples
// ((a, b) pairs, (a, b, c) triples; any other item or length is refused).
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "py/runtime/args.hpp"

namespace venlora::py {

PyResult<float> to_f32(PyObject* o);
PyResult<std::vector<float>> to_f32_vector(PyObject* o);
PyResult<std::vector<std::vector<float>>> to_f32_rows(PyObject* o);
PyResult<std::vector<std::uint64_t>> to_u64_vector(PyObject* o);
PyResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> to_pair_list(PyObject* o);
PyResult<std::vector<std::array<std::uint64_t, 3>>> to_triple_list(PyObject* o);

}  // namespace venlora::py
