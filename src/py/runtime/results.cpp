/*
 * Turns C++ values into new Python objects, with the calling thread attached to the interpreter
 * throughout. Lists and tuples are created at their final size and filled slot by slot, each slot
 * taking over one reference; a container is returned only once it is full. Most creation failures
 * are thrown as InternalFailure, while the builders for large results return an Outcome, because a
 * pending signal can stop them with a Python error. The detail functions at the end are the
 * untemplated steps behind the to_py templates.
 */
#include "py/runtime/results.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "support/json/write.hpp"

namespace venlora::py {

namespace result_building {
namespace {
// Takes over a new reference, so it must not be given a borrowed one.
Ref made(PyObject* o) {
  if (!o) throw InternalFailure("could not create a Python value");
  return Ref::steal(o);
}

// PyList_SET_ITEM neither checks the index nor releases an old item, so each slot is written
// exactly once and release() hands it the reference. If make throws, the list is freed with its
// remaining slots still null, which list deallocation accepts.
template <class T, class Make>
Ref make_list(std::span<const T> values, Make make) {
  Ref list = made(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), make(values[i]).release());
  return list;
}

// The first check comes at row index 1023, so a table of up to 1023 rows is built without one.
constexpr std::size_t kSignalRows = 1024;

// Asking for Ctrl-C also runs a collection the allocations have scheduled,
// which would walk the table built so far at every check. The lists are
// hidden from the collector while they are filled (they hold only floats and
// nothing else can reach them yet) and shown to it once complete.
template <class T>
Outcome make_rows(std::span<const std::vector<T>> rows) {
  Ref list = made(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  // Leaving early with lists still untracked is allowed, since list deallocation copes with both
  // states.
  PyObject_GC_UnTrack(list.get());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r % kSignalRows == kSignalRows - 1 && PyErr_CheckSignals() < 0) return std::unexpected(fetch_error());
    const std::vector<T>& row = rows[r];
    PyObject* items = PyList_New(static_cast<Py_ssize_t>(row.size()));
    if (!items) throw InternalFailure("could not create a Python value");
    PyObject_GC_UnTrack(items);
    // The row goes into the table before it is filled, so the table owns it and a failure further
    // down frees both.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), items);
    for (std::size_t c = 0; c < row.size(); ++c) {
      PyObject* v = PyFloat_FromDouble(static_cast<double>(row[c]));
      if (!v) throw InternalFailure("could not create a float");
      PyList_SET_ITEM(items, static_cast<Py_ssize_t>(c), v);
    }
  }
  // Tracking has to wait until every slot is set; from here on a collection may visit the rows.
  for (std::size_t r = 0; r < rows.size(); ++r)
    PyObject_GC_Track(PyList_GET_ITEM(list.get(), static_cast<Py_ssize_t>(r)));
  PyObject_GC_Track(list.get());
  return list;
}
}  // namespace
}  // namespace result_building

// The bytes are decoded as UTF-8 and the length is explicit, so embedded NUL characters are kept;
// malformed UTF-8 ends in the InternalFailure.
Ref new_str(std::string_view text) {
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) throw InternalFailure("could not create a str");
  return Ref::steal(s);
}

namespace result_building {
namespace {
// About a millisecond of copying between two looks at Ctrl-C.
constexpr std::size_t kStrCopyChunk = std::size_t{1} << 21;

// Gathers all bytes by OR and tests the top bits once at the end. The two bytes C3 A9 leave bit 7
// set and give false; an empty text gives true.
bool ascii_bytes(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    // memcpy allows a load from any alignment; byte order does not matter, as the mask covers
    // every byte alike.
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}
}  // namespace
}  // namespace result_building

Outcome long_str(std::string_view text) {
  using result_building::kStrCopyChunk;
  if (text.size() <= kStrCopyChunk) return new_str(text);
  // An ASCII text (JSON results nearly always are) is copied straight into
  // the str, a chunk at a time; a text with other bytes is decoded whole.
  Ref s = result_building::made(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
  // With a maximum character of 127 the str stores one byte per character, so an offset in the
  // text is the same offset here.
  auto* out = static_cast<char*>(PyUnicode_DATA(s.get()));
  for (std::size_t at = 0; at < text.size(); at += kStrCopyChunk) {
    // A text of 5 MiB is copied in chunks of 2, 2 and 1 MiB, with a check before the second and
    // the third.
    if (at != 0 && PyErr_CheckSignals() < 0) return std::unexpected(fetch_error());
    const std::string_view chunk = text.substr(at, kStrCopyChunk);
    if (!result_building::ascii_bytes(chunk)) {
      // The partial copy is dropped first, so that it does not take up memory beside the decoded
      // str.
      s = Ref();
      return new_str(text);
    }
    std::memcpy(out + at, chunk.data(), chunk.size());
  }
  return s;
}

Ref new_float(double v) {
  PyObject* f = PyFloat_FromDouble(v);
  if (!f) throw InternalFailure("could not create a float");
  return Ref::steal(f);
}

Ref new_int(std::int64_t v) { return result_building::made(PyLong_FromLongLong(v)); }
Ref new_uint(std::uint64_t v) { return result_building::made(PyLong_FromUnsignedLongLong(v)); }
// True and False are shared objects, so the result needs a reference of its own.
Ref new_bool(bool v) { return Ref::borrow(v ? Py_True : Py_False); }

Ref list_of(std::span<const double> values) { return result_building::make_list(values, new_float); }
Ref list_of(std::span<const float> values) {
  return result_building::make_list(values, [](float v) { return new_float(v); });
}
Ref list_of(std::span<const std::uint64_t> values) { return result_building::make_list(values, new_uint); }
Ref list_of(std::span<const std::int8_t> values) {
  return result_building::make_list(values, [](std::int8_t v) { return new_int(v); });
}
Ref list_of(std::span<const std::string> values) {
  return result_building::make_list(values, [](const std::string& s) { return new_str(s); });
}
// Unlike rows_of, this does not look at signals while it builds.
Ref list_of_lists(const std::vector<std::vector<double>>& rows) {
  return result_building::make_list(std::span<const std::vector<double>>(rows),
                                    [](const std::vector<double>& r) { return list_of(std::span<const double>(r)); });
}

Outcome rows_of(std::span<const std::vector<float>> rows) { return result_building::make_rows(rows); }
Outcome rows_of(std::span<const std::vector<double>> rows) { return result_building::make_rows(rows); }

Outcome to_py(RowMajorRows rows) {
  const std::size_t count = rows.rows;
  const Ref zero = new_float(0.0);
  const Ref one = new_float(1.0);
  constexpr std::uint64_t kZeroBits = 0;
  constexpr std::uint64_t kOneBits = 0x3FF0000000000000ull;
  Ref list = result_building::made(PyList_New(static_cast<Py_ssize_t>(count)));
  const double* values = rows.values.data();
  for (std::size_t r = 0; r < count; ++r) {
    Ref row = result_building::made(PyList_New(static_cast<Py_ssize_t>(rows.width)));
    for (std::size_t c = 0; c < rows.width; ++c) {
      // The caller must supply at least rows times width values, as nothing checks it here. With
      // width 3, row 2 and column 1 read values[7].
      const double x = values[r * rows.width + c];
      const auto bits = std::bit_cast<std::uint64_t>(x);
      PyObject* v = bits == kZeroBits  ? Py_NewRef(zero.get())
                    : bits == kOneBits ? Py_NewRef(one.get())
                                       : PyFloat_FromDouble(x);
      // Only PyFloat_FromDouble can give null here. The interpreter's error is passed on, and the
      // two Refs free the unfinished row and table.
      if (!v) return std::unexpected(fetch_error());
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(c), v);
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), row.release());
  }
  return list;
}

namespace detail {

// The value's type is erased, so write must be the function made for the type that value points
// to.
Ref record_text(const void* value, WriteRecord write) {
  std::string text;
  json::Writer w(text);
  write(w, value);
  return new_str(text);
}

Ref new_list(std::size_t n) { return result_building::made(PyList_New(static_cast<Py_ssize_t>(n))); }
// The slot must be in range and still empty, for the macro checks neither.
void set_list_item(const Ref& list, std::size_t i, Ref item) {
  PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
}
Ref new_tuple(std::size_t n) { return result_building::made(PyTuple_New(static_cast<Py_ssize_t>(n))); }
void set_tuple_item(const Ref& tuple, std::size_t i, Ref item) {
  PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
}

}  // namespace detail

}  // namespace venlora::py
