/*
 * Loads NumPy's C-API table on first need and passes arrays between Python and C++. Incoming
 * arrays go through to_array, which checks them and returns a strided view that holds a reference
 * instead of a copy. Outgoing doubles become float64 arrays, either copied or with the vector's
 * buffer handed over. Calls such as PyArray_Check read the loaded table, so entry points pass
 * ensure_numpy or is_numpy_array first.
 */
#include "py/runtime/numpy_api.hpp"

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "py/runtime/args.hpp"
#include "py/runtime/numpy.hpp"

// The table and the runtime version that NumPy's headers declare.
NPY_API_SYMBOL_ATTRIBUTE void** PyArray_API;
NPY_API_SYMBOL_ATTRIBUTE int PyArray_RUNTIME_VERSION;

namespace venlora::py {

namespace numpy_arrays {
namespace {
OnceFlag numpy_once;
// Set by load_capsule before it returns false, then read by ensure_numpy.
PendingException numpy_failure;

bool load_capsule() {
  PyObject* module = PyImport_ImportModule("numpy._core.multiarray");
  // NumPy 1 keeps the module under numpy.core. One found this way still has to pass the
  // feature-version check below, which reports it more clearly than a failed import would.
  if (!module && PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
    PyErr_Clear();
    module = PyImport_ImportModule("numpy.core.multiarray");
  }
  if (!module) {
    numpy_failure = fetch_error();
    return false;
  }
  Ref owned = Ref::steal(module);
  PyObject* capsule = PyObject_GetAttrString(module, "_ARRAY_API");
  if (!capsule) {
    numpy_failure = fetch_error();
    return false;
  }
  Ref cap = Ref::steal(capsule);
  if (!PyCapsule_CheckExact(capsule)) {
    numpy_failure = PendingException{PyExc_RuntimeError, "_ARRAY_API is not a capsule", {}};
    return false;
  }
  void** api = static_cast<void**>(PyCapsule_GetPointer(capsule, nullptr));
  if (!api) {
    numpy_failure = fetch_error();
    return false;
  }
  // Must be set before the version checks, because the version functions are themselves called
  // through this table.
  PyArray_API = api;
  if (NPY_VERSION < PyArray_GetNDArrayCVersion()) {
    numpy_failure = PendingException{PyExc_RuntimeError, "the NumPy C-API ABI is newer than the one venlora was built for", {}};
    return false;
  }
  PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
  if (PyArray_RUNTIME_VERSION < NPY_2_0_API_VERSION) {
    numpy_failure = PendingException{PyExc_RuntimeError, "venlora needs NumPy 2 or later", {}};
    return false;
  }
  return true;
}

const char* element_name(ArrayElement e) {
  switch (e) {
    case ArrayElement::Bool: return "bool";
    case ArrayElement::Float64: return "float64";
    case ArrayElement::UInt64: return "uint64";
    case ArrayElement::Int64: return "int64";
  }
  return "?";
}

int element_type(ArrayElement e) {
  switch (e) {
    case ArrayElement::Bool: return NPY_BOOL;
    case ArrayElement::Float64: return NPY_FLOAT64;
    case ArrayElement::UInt64: return NPY_UINT64;
    case ArrayElement::Int64: return NPY_INT64;
  }
  return NPY_NOTYPE;
}
}  // namespace
}  // namespace numpy_arrays

PyResult<void> ensure_numpy() {
  using namespace numpy_arrays;
  if (numpy_once.done()) return {};
  if (numpy_once.run(load_capsule)) return {};
  // Copied, not moved, so the stored failure stays intact for later callers.
  PendingException copy{numpy_failure.type, numpy_failure.message, numpy_failure.fetched};
  return std::unexpected(std::move(copy));
}

bool is_numpy_array(PyObject* o) {
  using namespace numpy_arrays;
  if (!numpy_once.done()) {
    // Without NumPy loaded by the caller there can be no array.
    PyObject* modules = PyImport_GetModuleDict();
    if (!modules || !PyDict_GetItemString(modules, "numpy")) return false;
    if (!ensure_numpy()) {
      // A failed load answers "not an array", so no Python error may stay set behind it.
      PyErr_Clear();
      return false;
    }
  }
  return PyArray_Check(o);
}

// Element count, not bytes: shape (3, 4) gives 12, an extent of 0 gives 0, and ndim 0 gives 1.
std::size_t ArrayView::size() const {
  std::size_t n = 1;
  for (int i = 0; i < ndim; ++i) n *= static_cast<std::size_t>(shape[i]);
  return n;
}

// Never converts: a non-array, a wrong dimension count and a wrong element type all yield the same
// mismatch, naming for example "numpy.ndarray[float64, ndim=2]".
PyResult<ArrayView> to_array(PyObject* o, ArrayElement element, int ndim) {
  using namespace numpy_arrays;
  std::string kind = fmt::format("numpy.ndarray[{}, ndim={}]", element_name(element), ndim);
  if (!is_numpy_array(o)) return std::unexpected(type_mismatch(o, kind));
  auto* arr = reinterpret_cast<PyArrayObject*>(o);
  if (PyArray_NDIM(arr) != ndim) return std::unexpected(type_mismatch(o, kind));
  PyArray_Descr* want = PyArray_DescrFromType(element_type(element));
  // Equivalence, not identity: distinct C integer types of equal width and signedness match, while
  // a byte-swapped array is refused.
  bool same = PyArray_EquivTypes(PyArray_DESCR(arr), want);
  Py_DECREF(want);
  if (!same) return std::unexpected(type_mismatch(o, kind));
  ArrayView view;
  view.array = Ref::borrow(o);
  view.ndim = ndim;
  for (int i = 0; i < ndim; ++i) {
    view.shape[i] = PyArray_DIM(arr, i);
    view.strides[i] = PyArray_STRIDE(arr, i);
  }
  view.data = static_cast<const char*>(PyArray_DATA(arr));
  view.c_contiguous = PyArray_IS_C_CONTIGUOUS(arr);
  view.f_contiguous = PyArray_IS_F_CONTIGUOUS(arr);
  return view;
}

// Either memory order passes, so a transposed C-ordered matrix is accepted; callers must check the
// flags to know which order they hold. A stepped slice such as a[::2] of a longer 1-D array is
// refused.
PyResult<void> require_contiguous(const ArrayView& a) {
  if (!a.c_contiguous && !a.f_contiguous) return type_error("The given array is not contiguous");
  return {};
}

// Fast path for 1-D uint64 or int64 arrays; nullopt means the caller has to convert some other
// way. For int64 [3, -1] the copy stops at index 1 and the partial result is dropped.
std::optional<std::vector<std::uint64_t>> copy_u64_array(PyObject* o) {
  if (!is_numpy_array(o)) return std::nullopt;
  for (ArrayElement e : {ArrayElement::UInt64, ArrayElement::Int64}) {
    auto view = to_array(o, e, 1);
    if (!view) continue;
    const std::size_t n = static_cast<std::size_t>(view->shape[0]);
    std::vector<std::uint64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (e == ArrayElement::UInt64) {
        out[i] = view->at<std::uint64_t>(static_cast<std::int64_t>(i));
      } else {
        const std::int64_t v = view->at<std::int64_t>(static_cast<std::int64_t>(i));
        if (v < 0) return std::nullopt;  // the element's own conversion reports it
        out[i] = static_cast<std::uint64_t>(v);
      }
    }
    return out;
  }
  return std::nullopt;
}

PyResult<Ref> new_f64_array(std::span<const double> values) {
  if (auto ok = ensure_numpy(); !ok) return std::unexpected(std::move(ok.error()));
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  PyObject* arr = PyArray_SimpleNew(1, dims, NPY_FLOAT64);
  if (!arr) return std::unexpected(fetch_error());
  if (!values.empty())
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr)), values.data(), values.size() * sizeof(double));
  return Ref::steal(arr);
}

// Values are read row by row, so with 2 rows and 3 columns element (1, 2) comes from values[5].
// The span must hold exactly rows * cols doubles, as the copy length is taken from it.
PyResult<Ref> new_f64_matrix(std::span<const double> values, std::size_t rows, std::size_t cols) {
  if (auto ok = ensure_numpy(); !ok) return std::unexpected(std::move(ok.error()));
  npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
  PyObject* arr = PyArray_SimpleNew(2, dims, NPY_FLOAT64);
  if (!arr) return std::unexpected(fetch_error());
  if (!values.empty())
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr)), values.data(), values.size() * sizeof(double));
  return Ref::steal(arr);
}

namespace numpy_arrays {
namespace {
constexpr const char* kBufferCapsule = "venlora.f64_buffer";

void release_buffer(PyObject* capsule) {
  delete static_cast<std::vector<double>*>(PyCapsule_GetPointer(capsule, kBufferCapsule));
}
}  // namespace
}  // namespace numpy_arrays

PyResult<Ref> new_f64_array(std::vector<double>&& values) {
  using namespace numpy_arrays;
  // An empty vector may have a null data pointer, so it gets an ordinary zero-length array instead
  // of a wrapped buffer.
  if (values.empty()) return new_f64_array(std::span<const double>());
  if (auto ok = ensure_numpy(); !ok) return std::unexpected(std::move(ok.error()));
  // Moving the vector to the heap keeps its buffer in place without copying elements, and the
  // unique_ptr frees it if creating the array or capsule fails.
  auto owned = std::make_unique<std::vector<double>>(std::move(values));
  npy_intp dims[1] = {static_cast<npy_intp>(owned->size())};
  PyObject* arr = PyArray_SimpleNewFromData(1, dims, NPY_FLOAT64, owned->data());
  if (!arr) return std::unexpected(fetch_error());
  Ref array = Ref::steal(arr);
  PyObject* capsule = PyCapsule_New(owned.get(), kBufferCapsule, release_buffer);
  if (!capsule) return std::unexpected(fetch_error());
  // The capsule's destructor owns the vector from here; keeping the unique_ptr armed would free it
  // twice. PyArray_SetBaseObject takes the capsule's reference even when it fails, so that path
  // needs no cleanup.
  owned.release();
  // The array takes the capsule's reference: the buffer lives as long as the array.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), capsule) < 0) return std::unexpected(fetch_error());
  return array;
}

}  // namespace venlora::py
