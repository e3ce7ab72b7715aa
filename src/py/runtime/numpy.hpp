#pragma once
// NumPy arrays as arguments, reached through NumPy's C-API capsule.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "py/runtime/runtime.hpp"

namespace venlora::py {

enum class ArrayElement { Bool, Float64, UInt64, Int64 };

// A read-only view of an array argument; the array is held until the view dies.
struct ArrayView {
  Ref array;
  int ndim = 0;
  std::int64_t shape[3] = {0, 0, 0};
  std::int64_t strides[3] = {0, 0, 0};  // in bytes
  const char* data = nullptr;
  bool c_contiguous = false;
  bool f_contiguous = false;

  std::size_t size() const;
  template <class T>
  const T& at(std::int64_t i) const {
    return *reinterpret_cast<const T*>(data + i * strides[0]);
  }
  template <class T>
  const T& at(std::int64_t i, std::int64_t j) const {
    return *reinterpret_cast<const T*>(data + i * strides[0] + j * strides[1]);
  }
};

// Loads NumPy's C API once; the error when NumPy cannot be imported.
PyResult<void> ensure_numpy();

// True when the object is a NumPy array (false when NumPy is not loaded).
bool is_numpy_array(PyObject* o);

// The array argument of a fixed element type and dimension count; no cast and
// no copy. Refused with the type-mismatch error naming the array kind.
PyResult<ArrayView> to_array(PyObject* o, ArrayElement element, int ndim);

// "The given array is not contiguous" unless C or Fortran ordered.
PyResult<void> require_contiguous(const ArrayView& array);

// The values of a 1-D uint64 array, or of a 1-D int64 array without a
// negative value, in order: what converting each element gives, without a
// Python object per element. Nothing for anything else (the caller then
// converts element by element, with that conversion's errors).
std::optional<std::vector<std::uint64_t>> copy_u64_array(PyObject* o);

// A new 1-D float64 array holding a copy of the values.
PyResult<Ref> new_f64_array(std::span<const double> values);
// A new 1-D float64 array over the vector's own buffer: no copy is made.
PyResult<Ref> new_f64_array(std::vector<double>&& values);
// A new C-ordered rows x cols float64 array holding a copy of the row-major values.
PyResult<Ref> new_f64_matrix(std::span<const double> values, std::size_t rows, std::size_t cols);

}  // namespace venlora::py
