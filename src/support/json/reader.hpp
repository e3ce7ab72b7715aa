#pragma once
// The JSON reader: one tokenizer over two byte sources (a text in memory, or
// a file through a fixed buffer), with exact error descriptions, 1-based
// line and column positions and a nesting budget.
//
// Positions: the line is 1 plus the line feeds before the failure point; the
// column counts the bytes of that line up to and including the byte at which
// the failure was found (the bytes of the last line for a failure at the end
// of the input, so an empty text fails at line 1 column 0). Positions are
// computed only when an error is built, so the hot loops only move a pointer.
//
// The typed reads (read_f64, read_u64, read_string, ...) are the building
// blocks of the record readers in record.hpp; each skips the whitespace
// before its value and leaves the reader just behind it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/codec.hpp"
#include "support/json/error.hpp"
#include "support/json/value.hpp"
#include "support/result.hpp"

namespace venlora::json {

// Typed readers may hold at most kNestingBudget - 1 containers open at once.
inline constexpr int kNestingBudget = 128;
inline constexpr std::size_t kFileBufferSize = 8192;
// Inside a cancellable run (support/cancel.hpp) the reader asks whether the
// run was asked to stop once per this many bytes read, at the next element
// or member, and then fails with the cancelled message; elsewhere reading is
// unchanged.
inline constexpr std::uint64_t kCancelCheckBytes = std::uint64_t{4} << 20;

// Rules a format adds to the reader's defaults.
struct ReadOptions {
  // Values a record reader skips (members it does not know) count against
  // the nesting budget like those it reads, for formats whose depth limit
  // covers every value of the document.
  bool count_skipped_nesting = false;
};

// A number literal after classification.
struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// The description of a found value inside "invalid type" / "invalid value"
// messages: "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"x\"", "sequence", "map", "unit variant".
std::string found_number(const Number& n);
std::string found_string(std::string_view s);

class Reader {
 public:
  // Over a text; the text must outlive the reader.
  explicit Reader(std::string_view text);
  // Over an open file, read through a buffer of the given size; the caller
  // keeps ownership of the file.
  explicit Reader(std::FILE* file, std::size_t buffer_size = kFileBufferSize);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- bytes ----
  // The next byte, or -1 at the end of the input (or after a read failure).
  int peek() {
    if (cur_ == end_ && !refill()) return -1;
    return *cur_;
  }
  // Consumes the byte that peek() returned.
  void bump() { ++cur_; }
  // Skips space, tab, line feed and carriage return, then peeks.
  int peek_skip_ws() {
    for (;;) {
      if (cur_ == end_ && !refill()) return -1;
      unsigned char c = *cur_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++cur_;
    }
  }

  // ---- errors ----
  // At the consumed position (the last byte read counts).
  JsonError error(std::string description) const;
  // Including the next, unconsumed byte (the offending byte); at the end of
  // the input the same as error().
  JsonError peek_error(std::string description);
  // The file failed: its text, without position. Empty while it has not.
  bool io_failed() const { return !io_error_.empty(); }

  // ---- nesting budget ----
  // Takes one unit for a container about to be opened at the next byte.
  JsonStatus enter() {
    if (--depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() { ++depth_; }

  // ---- tokens ----
  // After the opening quote was consumed: the decoded text, valid until the
  // next call on the reader. Fails on bad escapes, control characters,
  // invalid UTF-8 and the end of the input.
  JsonResult<std::string_view> parse_string();
  // At a '-' or digit (peeked): the classified literal. An overflowing float
  // fails with "number out of range"; an underflowing one becomes zero.
  JsonResult<Number> parse_number();
  // The text of the last literal parse_number() read.
  std::string_view number_text() const { return num_text_; }
  // Consumes the rest of an identifier whose first byte was consumed.
  JsonStatus parse_ident(const char* rest);
  // Skips one well-formed value of any kind and depth (leading whitespace
  // included), without the nesting budget unless count_skipped_nesting(true)
  // was called.
  JsonStatus skip_value();
  // Makes skipped values count against the nesting budget like typed reads,
  // for formats whose depth limit covers members a reader does not know.
  void count_skipped_nesting(bool on) { count_skipped_ = on; }
  void apply(const ReadOptions& options) { count_skipped_ = options.count_skipped_nesting; }
  // Fails for a value of the wrong kind at the next byte: consumes the value
  // to describe it ("invalid type: <found>, expected <expected>"), or reports
  // "expected value" / "EOF while parsing a value".
  JsonError invalid_type(std::string_view expected);
  // "invalid type: <found>, expected <expected>" at the consumed position.
  JsonError invalid_type_found(std::string_view found, std::string_view expected) const;
  JsonError invalid_value_found(std::string_view found, std::string_view expected) const;
  // After the top-level value: only whitespace may follow.
  JsonStatus finish();

  // ---- typed reads (each skips leading whitespace) ----
  JsonStatus read_f64(double& out, std::string_view word = "f64");
  JsonStatus read_f32(float& out, std::string_view word = "f32");
  // An unsigned integer up to max; word names the member type in messages.
  JsonStatus read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view word);
  JsonStatus read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view word);
  JsonStatus read_u64(std::uint64_t& out, std::string_view word = "usize") {
    return read_unsigned(out, UINT64_MAX, word);
  }
  JsonStatus read_u32(std::uint32_t& out, std::string_view word = "u32");
  JsonStatus read_i64(std::int64_t& out, std::string_view word = "i64") {
    return read_signed(out, INT64_MIN, INT64_MAX, word);
  }
  JsonStatus read_i32(std::int32_t& out, std::string_view word = "i32");
  JsonStatus read_i8(std::int8_t& out, std::string_view word = "i8");
  JsonStatus read_bool(bool& out);
  JsonStatus read_string(std::string& out);
  // A null: true and consumed; otherwise false and nothing consumed (the
  // value is left for the reader of the optional's inner kind).
  JsonResult<bool> read_null();

  // ---- arrays ----
  // Opens an array (budget taken) or fails with the invalid-type error for
  // the expected word. Then call next_element() before each element.
  JsonStatus begin_array(std::string_view expected);
  // True when another element follows (after its separating comma), false at
  // the closing bracket (consumed, budget returned). `first` starts true.
  JsonResult<bool> next_element(bool& first);
  // Reads a whole array with element(Reader&) per element.
  template <class F>
  JsonStatus read_array(std::string_view expected, F&& element) {
    VL_CHECK(begin_array(expected));
    bool first = true;
    for (;;) {
      bool more = VL_TRY(next_element(first));
      if (!more) return {};
      VL_CHECK(element(*this));
    }
  }
  // ---- objects ----
  // Opens an object (budget taken) or fails with the invalid-type error.
  JsonStatus begin_object(std::string_view expected);
  // True with the next member's key (decoded, valid until the next call;
  // its colon not yet read), false at the closing brace (consumed, budget
  // returned). `first` starts true.
  JsonResult<bool> next_key(bool& first, std::string_view& key);
  JsonStatus expect_colon() {
    if (cur_ < end_ && *cur_ == ':') {
      ++cur_;
      return {};
    }
    return expect_colon_slow();
  }

  // After the last element of a fixed-size array: the closing bracket, else
  // "trailing characters" / "trailing comma".
  JsonStatus end_fixed_array();

 private:
  bool refill();
  void fold_consumed_lines();
  JsonError error_at(std::size_t offset_in_buffer, std::string description) const;
  JsonResult<std::string_view> parse_string_slow(const unsigned char* start);
  JsonStatus parse_escape(std::string& out);
  JsonStatus skip_string();
  JsonStatus skip_number();
  JsonStatus scan_digits(bool keep = true);
  JsonStatus expect_colon_slow();
  // The check point of a cancellable run, once per kCancelCheckBytes.
  JsonStatus check_for_stop() {
    const std::uint64_t at = window_offset_ + static_cast<std::uint64_t>(cur_ - buf_);
    if (at < next_stop_check_) [[likely]]
      return {};
    return stop_check(at);
  }
  JsonStatus stop_check(std::uint64_t at);
  bool number_out_of_range_is_overflow() const;
  JsonResult<Number> convert_number(bool is_float);

  const unsigned char* cur_ = nullptr;
  const unsigned char* end_ = nullptr;
  const unsigned char* buf_ = nullptr;  // start of the current window
  std::FILE* file_ = nullptr;
  std::vector<unsigned char> storage_;
  // Lines of the bytes before the current window.
  std::uint64_t lines_before_ = 0;
  std::uint64_t window_offset_ = 0;      // absolute offset of buf_
  std::uint64_t line_start_offset_ = 0;  // absolute offset just after the last line feed before buf_
  std::uint64_t next_stop_check_ = kCancelCheckBytes;
  int depth_ = kNestingBudget;
  bool count_skipped_ = false;
  std::string io_error_;
  std::string scratch_;
  std::string num_buf_;
  std::string_view num_text_;
  std::vector<unsigned char> skip_stack_;
};

// Reads one generic value (the nesting budget applies; a repeated key keeps
// its last value).
JsonStatus read_value(Reader& reader, Value& out);
// Exactly one value, surrounded by whitespace only.
JsonResult<Value> parse_value_text(std::string_view text);
// The same from an open file through the 8,192-byte buffer.
JsonResult<Value> read_value_stream(std::FILE* file);

}  // namespace venlora::json
