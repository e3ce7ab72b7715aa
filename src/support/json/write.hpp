#pragma once
// JSON writers. One float text for the whole system: the shortest digits that
// read back to the same value, in plain decimal for decimal exponents -5..15
// (-6..12 for 32-bit floats) and otherwise as "1e+16" / "1e-6"; non-finite
// numbers are written as null. Strings escape only '"', '\\' and control
// characters; everything else, the solidus and non-ASCII included, is copied.
//
// Usage of the streaming Writer (records are written member by member in
// their field order; the same calls give the compact and the pretty layout):
//
//   std::string out;
//   json::Writer w(out, json::Layout::pretty);
//   w.begin_object();
//   w.key("name");   w.string(record.name);
//   w.key("values"); w.begin_array(); for (double v : record.values) w.f64(v); w.end_array();
//   w.key("leaf");   w.begin_object(); w.key("Leaf"); w.f64(x); w.end_object();   // tagged variant
//   w.end_object();
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/io_error.hpp"
#include "support/json/atomic_file.hpp"
#include "support/json/value.hpp"
#include "support/result.hpp"

namespace venlora::json {

// Where the float text switches from plain decimal to scientific notation,
// by the decimal exponent of the first significant digit. A few outputs fix
// other bounds for their own text; everything else uses the defaults.
struct FloatFormat {
  int plain_min_exponent = -5;
  int plain_max_exponent = 15;
  // "1e+16" rather than "1e16".
  bool exponent_plus = true;
};

inline constexpr FloatFormat kF64Format{};
inline constexpr FloatFormat kF32Format{-6, 12, true};

// Appends the text of a finite or non-finite float ("null" when not finite).
void format_f64(double value, std::string& out);
void format_f32(float value, std::string& out);
void format_f64(double value, std::string& out, const FloatFormat& format);
void format_f32(float value, std::string& out, const FloatFormat& format);
void format_u64(std::uint64_t value, std::string& out);
void format_i64(std::int64_t value, std::string& out);

// Appends the string between quotation marks, escaped.
void write_string(std::string_view text, std::string& out);

enum class Layout : std::uint8_t { compact, pretty };

// Buffered output to an open file: a Writer over a sink hands its text over
// in chunks of about kChunk bytes, so a document of any size needs only one
// chunk in memory. The first failure is kept and reported by finish().
class FileSink {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  explicit FileSink(std::FILE* file) : file_(file) { buffer_.reserve(kChunk + 4096); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  std::string& buffer() { return buffer_; }
  void maybe_flush() {
    if (buffer_.size() >= kChunk) flush_buffer();
  }
  void flush_buffer();
  // Writes the buffer, then `text` straight from where it lies.
  void write_through(std::string_view text);
  // Writes what remains and flushes the file.
  Status<IoError> finish();

 private:
  std::FILE* file_;
  std::string buffer_;
  bool failed_ = false;
  int error_ = 0;
};

// Streaming writer into a growing text. Pretty layout: one element or member
// per line, two spaces per level, ": " between key and value, "[]" and "{}"
// for empty containers.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::compact, FloatFormat f64_format = kF64Format,
                  FloatFormat f32_format = kF32Format)
      : out_(out), layout_(layout), f64_format_(f64_format), f32_format_(f32_format) {}
  explicit Writer(FileSink& sink, Layout layout = Layout::compact, FloatFormat f64_format = kF64Format,
                  FloatFormat f32_format = kF32Format)
      : out_(sink.buffer()), sink_(&sink), layout_(layout), f64_format_(f64_format), f32_format_(f32_format) {}

  // A writer of one value that `parent` places next with raw_element(): the
  // same layout and float formats, indented as at the parent's depth, so the
  // text is what `parent` itself would write there. Lets the elements of a
  // sequence be rendered on several threads and placed in order.
  struct NestedIn {
    const Writer& parent;
  };
  Writer(std::string& out, NestedIn context)
      : out_(out),
        layout_(context.parent.layout_),
        f64_format_(context.parent.f64_format_),
        f32_format_(context.parent.f32_format_),
        open_(context.parent.open_.size(), 1),
        after_key_(true),
        max_depth_(context.parent.open_.size()) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // An object member's key; the next call writes its value.
  void key(std::string_view k);

  void null() { before_value(); out_ += std::string_view("null"); }
  void boolean(bool b) { before_value(); out_ += b ? std::string_view("true") : std::string_view("false"); }
  void u64(std::uint64_t v) { before_value(); format_u64(v, out_); }
  void i64(std::int64_t v) { before_value(); format_i64(v, out_); }
  void f64(double v);
  void f32(float v);
  void string(std::string_view s) { before_value(); write_string(s, out_); }
  void value(const Value& v);
  // Text that is already valid JSON, placed as one value.
  void raw(std::string_view json) { before_value(); out_ += json; }
  // The text of a writer made NestedIn(*this), its max_depth() and non_finite().
  void raw_element(std::string_view json, std::size_t element_max_depth, std::uint64_t element_non_finite = 0);

  // Member shorthands.
  void field_null(std::string_view k) { key(k); null(); }
  void field_bool(std::string_view k, bool v) { key(k); boolean(v); }
  void field_u64(std::string_view k, std::uint64_t v) { key(k); u64(v); }
  void field_i64(std::string_view k, std::int64_t v) { key(k); i64(v); }
  void field_f64(std::string_view k, double v) { key(k); f64(v); }
  void field_f32(std::string_view k, float v) { key(k); f32(v); }
  void field_string(std::string_view k, std::string_view v) { key(k); string(v); }
  void field_value(std::string_view k, const Value& v) { key(k); value(v); }
  template <class Range>
  void f64_array(const Range& values) {
    begin_array();
    for (double v : values) f64(v);
    end_array();
  }
  template <class Range>
  void u64_array(const Range& values) {
    begin_array();
    for (auto v : values) u64(static_cast<std::uint64_t>(v));
    end_array();
  }

  Layout layout() const { return layout_; }
  std::string& out() { return out_; }
  // Number of containers currently open, and the most open at once so far:
  // a document whose max_depth() reaches the readers' nesting budget (128)
  // cannot be read back, so savers refuse it.
  std::size_t depth() const { return open_.size(); }
  std::size_t max_depth() const { return max_depth_; }
  // Floats written so far that were not finite (written as null by f64 and
  // f32): readers refuse null for a float, so artifact saves refuse these.
  // A member that may hold NaN and reads null back writes null() itself.
  std::uint64_t non_finite() const { return non_finite_; }

 private:
  void open(char bracket);
  void close(char bracket);
  // Values after a key need nothing; array elements and top-level values
  // take the separator and, in the pretty layout, their own line.
  void before_value() {
    if (sink_) sink_->maybe_flush();
    if (after_key_) {
      after_key_ = false;
      return;
    }
    before_element();
  }
  void before_element();
  void newline_indent();
  char* put_newline_indent(char* p) const;

  std::string& out_;
  FileSink* sink_ = nullptr;
  Layout layout_;
  FloatFormat f64_format_;
  FloatFormat f32_format_;
  // Per open container: whether it has an element yet.
  std::vector<std::uint8_t> open_;
  bool after_key_ = false;
  std::size_t max_depth_ = 0;
  std::uint64_t non_finite_ = 0;
};

// Writes a whole file as write_file_atomically does (atomic_file.hpp);
// `write` fills the Writer.
template <class F>
Status<IoError> write_json_file_atomically(const std::string& path, const AtomicWriteOptions& options, Layout layout,
                                           F&& write) {
  auto temp = open_temp_sibling(path, options);
  if (!temp) return std::unexpected(std::move(temp.error()));
  FileSink sink(temp->file);
  {
    Writer w(sink, layout);
    write(w);
  }
  return commit_temp_file(temp->file, sink.finish(), temp->target, temp->path);
}
template <class F>
Status<IoError> write_json_file_atomically(const std::string& path, Layout layout, F&& write) {
  return write_json_file_atomically(path, AtomicWriteOptions{}, layout, std::forward<F>(write));
}

std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);
void write_value(const Value& value, std::string& out, Layout layout = Layout::compact);

}  // namespace venlora::json
