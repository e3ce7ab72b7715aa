#include "py/runtime/sequences.hpp"

#include <optional>

namespace venlora::py {

namespace sequence_conversion {
namespace {

// Tables of millions of rows take seconds to read while attached; Ctrl-C is
// looked at every kSignalRows rows.
constexpr std::size_t kSignalRows = 1024;

PyResult<void> check_signals_at(std::size_t row) {
  if (row % kSignalRows == kSignalRows - 1 && PyErr_CheckSignals() < 0) return std::unexpected(fetch_error());
  return {};
}

constexpr Py_ssize_t kPrefetchItems = 16;

// Reads the items of an exact list or tuple of plain numbers in one pass: floats
// (subclasses too: their value is read without calling them) and exact ints
// that fit a double, each narrowed as to_f32 narrows it. Any other item, or an
// int too large, answers false with nothing reported, and the generic path
// converts the whole sequence again (and raises what it raises). A list is read
// under its lock, where no Python code runs.
bool read_plain_floats(PyObject* seq, std::vector<float>& out) {
  auto read = [&out](PyObject* const* items, Py_ssize_t n) {
    out.resize(static_cast<std::size_t>(n));
    float* dst = out.data();
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = items[i];
      // The items are scattered objects: their loads, not the conversion, take the time.
      if (i + kPrefetchItems < n) __builtin_prefetch(items[i + kPrefetchItems]);
      double v;
      if (PyFloat_Check(item)) {
        v = PyFloat_AS_DOUBLE(item);
      } else if (PyLong_CheckExact(item)) {
        v = PyLong_AsDouble(item);
        if (v == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();
          return false;
        }
      } else {
        return false;
      }
      dst[i] = static_cast<float>(v);
    }
    return true;
  };
  if (PyTuple_CheckExact(seq)) return read(reinterpret_cast<PyTupleObject*>(seq)->ob_item, PyTuple_GET_SIZE(seq));
  bool plain = false;
  Py_BEGIN_CRITICAL_SECTION(seq);
  plain = read(reinterpret_cast<PyListObject*>(seq)->ob_item, PyList_GET_SIZE(seq));  // null when empty
  Py_END_CRITICAL_SECTION();
  return plain;
}

// conv(item) for each item of a sequence, checking for Ctrl-C as it goes. An
// exact list is read by index, each item held while it is converted (another
// thread may change the list meanwhile), as its iterator would read it; any
// other sequence goes through the generic iteration.
template <class T, class Conv>
PyResult<std::vector<T>> to_list_stopping(PyObject* o, Conv conv) {
  std::size_t row = 0;
  if (!PyList_CheckExact(o)) {
    return to_list(o, [&](PyObject* item) -> PyResult<T> {
      VL_PY(checked, check_signals_at(row++));
      return conv(item);
    });
  }
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(o)));
  for (;; ++row) {
    PyObject* raw = PyList_GetItemRef(o, static_cast<Py_ssize_t>(row));
    if (!raw) {
      if (!PyErr_ExceptionMatches(PyExc_IndexError)) return std::unexpected(fetch_error());
      PyErr_Clear();
      return out;
    }
    Ref item = Ref::steal(raw);
    auto v = conv(raw);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
    VL_PY(checked, check_signals_at(row));
  }
}

// An exact int read as to_u64 reads it (PyNumber_Index of an exact int is the
// int itself); nullopt for anything else, left to to_u64.
std::optional<PyResult<std::uint64_t>> plain_u64(PyObject* o) {
  if (!PyLong_CheckExact(o)) return std::nullopt;
  unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::unexpected(fetch_error());
  return static_cast<std::uint64_t>(v);
}

PyResult<std::uint64_t> to_u64_item(PyObject* o) {
  if (auto plain = plain_u64(o)) return std::move(*plain);
  return to_u64(o);
}

PyResult<std::pair<std::uint64_t, std::uint64_t>> to_pair(PyObject* o) {
  if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) == 2) {
    // Tuples do not change: their items are read without a copy.
    VL_PY(first, to_u64_item(PyTuple_GET_ITEM(o, 0)));
    VL_PY(second, to_u64_item(PyTuple_GET_ITEM(o, 1)));
    return std::pair{*first, *second};
  }
  VL_PY(items, to_tuple(o, 2));
  VL_PY(first, to_u64((*items)[0]));
  VL_PY(second, to_u64((*items)[1]));
  return std::pair{*first, *second};
}

PyResult<std::array<std::uint64_t, 3>> to_triple(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    VL_PY(v, to_u64_item((*items)[i]));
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

PyResult<std::vector<float>> to_f32_vector(PyObject* o) {
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    std::vector<float> out;
    if (sequence_conversion::read_plain_floats(o, out)) return out;
  }
  return to_list(o, to_f32);
}

PyResult<std::vector<std::vector<float>>> to_f32_rows(PyObject* o) {
  return sequence_conversion::to_list_stopping<std::vector<float>>(o, to_f32_vector);
}

PyResult<std::vector<std::uint64_t>> to_u64_vector(PyObject* o) {
  return sequence_conversion::to_list_stopping<std::uint64_t>(o, sequence_conversion::to_u64_item);
}

PyResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> to_pair_list(PyObject* o) {
  return sequence_conversion::to_list_stopping<std::pair<std::uint64_t, std::uint64_t>>(o,
                                                                                       sequence_conversion::to_pair);
}

PyResult<std::vector<std::array<std::uint64_t, 3>>> to_triple_list(PyObject* o) {
  return sequence_conversion::to_list_stopping<std::array<std::uint64_t, 3>>(o, sequence_conversion::to_triple);
}

}  // namespace venlora::py
