/*
 * Turns values into JSON text, appended to a string that the caller supplies or to the one a
 * Writer holds. Numbers and strings that need no escape are written through a raw pointer into
 * space reserved in advance, while strings with escapes are appended run by run. Writer adds
 * commas, indentation and brackets around them from a stack with one entry per open container, and
 * tallies the greatest depth and the non-finite floats. FileSink passes buffered text to a C file
 * and remembers the first failure until finish reports it.
 */
#include "support/json/write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace venlora::json {

namespace {

// Every append below grows the text once by an upper bound of what it writes
// (plus kSlack bytes that fixed-size copies may run over) and then sets the
// final size, so the hot paths write through a plain pointer: no zero fill,
// no per-character capacity checks and no library calls for short copies.
constexpr std::size_t kSlack = 32;

// fill gets a pointer to the old end of the text and returns the new end; the distance from the
// start becomes the string's size, which cuts off whatever was overrun. The text may move when it
// grows, so fill must not read from a view into out, and max must cover the bytes it keeps.
template <class F>
inline void append_with(std::string& out, std::size_t max, F&& fill) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + max + kSlack, [&](char* p, std::size_t) noexcept {
    return static_cast<std::size_t>(fill(p + old) - p);
  });
}

// Copies n bytes of which only [s, s + n) may be read; the destination may
// be overrun by up to 15 bytes (within the slack).
inline char* copy_short(char* d, const char* s, std::size_t n) {
  // Each size class covers n with blocks that may overlap, the last one ending exactly at s + n.
  // For n = 20 the blocks are bytes 0 to 15 and 4 to 19; for n = 11 they are 0 to 7 and 3 to 10.
  // With n = 2 the three single-byte stores hit positions 0, 1 and 1.
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(d + i, s + i, 16);
    if (i < n) std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
  return d + n;
}

constexpr char kSpaces[33] = "                                ";
constexpr char kZeros[17] = "0000000000000000";

// n spaces or zeros, overrunning by less than one block.
inline char* put_spaces(char* p, std::size_t n) {
  // Whole blocks are copied, so n = 40 writes 64 bytes and returns p + 40. The overrun is at most
  // 31 bytes, which is why kSlack must not be smaller than that.
  for (std::size_t i = 0; i < n; i += 32) std::memcpy(p + i, kSpaces, 32);
  return p + n;
}
inline char* put_zeros(char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) std::memcpy(p + i, kZeros, 16);
  return p + n;
}

// Lays out the shortest digits D (n digits, no leading zero) of a nonzero
// magnitude whose first digit has decimal exponent e at p. `digits` is
// readable for 32 bytes.
char* lay_out(bool negative, const char* digits, int n, int e, const FloatFormat& format, char* p) {
  if (negative) *p++ = '-';
  // Three plain layouts and one with an exponent. With digits 123, e = 4 gives 12300.0, e = 1
  // gives 12.3 and e = -3 gives 0.00123, provided e lies in the format's plain range; outside it
  // the same digits read 1.23e followed by the exponent. The plain forms always carry a point, so
  // a whole float does not read back as an integer.
  if (e >= format.plain_min_exponent && e <= format.plain_max_exponent) {
    if (e >= 0) {
      int int_len = e + 1;
      if (n <= int_len) {
        // The fixed 24 bytes cover any digit count; the bytes after the first n are overwritten by
        // the zeros and the point, or fall beyond the final size.
        std::memcpy(p, digits, 24);  // n <= 17
        p = put_zeros(p + n, static_cast<std::size_t>(int_len - n));
        *p++ = '.';
        *p++ = '0';
      } else {
        std::memcpy(p, digits, 24);  // int_len < n <= 17
        p += int_len;
        *p++ = '.';
        // The point has overwritten one digit of the first copy, so the fraction is copied again
        // from the source. At least one digit stands before the point, which leaves at most 16
        // here.
        std::memcpy(p, digits + int_len, 16);
        p += n - int_len;
      }
    } else {
      *p++ = '0';
      *p++ = '.';
      p = put_zeros(p, static_cast<std::size_t>(-e - 1));
      std::memcpy(p, digits, 24);
      p += n;
    }
    return p;
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, 16);
    p += n - 1;
  }
  *p++ = 'e';
  if (e < 0) {
    *p++ = '-';
    e = -e;
  } else if (format.exponent_plus) {
    *p++ = '+';
  }
  // Leading zeros of the exponent are left out: 7 gives one digit, 42 two and 305 three. The
  // remainder by 10 in the next step keeps the middle digit of a three-digit exponent, here 0.
  if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
  if (e >= 10) *p++ = static_cast<char>('0' + (e / 10) % 10);
  *p++ = static_cast<char>('0' + e % 10);
  return p;
}

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The 8 digits of v < 10^8, leading zeros included: four independent pair
// lookups instead of one long chain of divisions.
inline void put8(char* p, std::uint32_t v) {
  // For v = 1234567, hi is 123 and lo is 4567, giving the pairs 01, 23, 45 and 67.
  std::uint32_t hi = v / 10000, lo = v % 10000;
  std::memcpy(p, &kDigitPairs[2 * (hi / 100)], 2);
  std::memcpy(p + 2, &kDigitPairs[2 * (hi % 100)], 2);
  std::memcpy(p + 4, &kDigitPairs[2 * (lo / 100)], 2);
  std::memcpy(p + 6, &kDigitPairs[2 * (lo % 100)], 2);
}

// The decimal digits of 0 < v < 10^17 end at buffer + 17; returns where
// they start. The buffer stays readable for 31 bytes past any start.
inline const char* shortest_digits(std::uint64_t v, char* buffer) {
  static constexpr std::uint64_t kPow10[18] = {1ull,
                                               10ull,
                                               100ull,
                                               1000ull,
                                               10000ull,
                                               100000ull,
                                               1000000ull,
                                               10000000ull,
                                               100000000ull,
                                               1000000000ull,
                                               10000000000ull,
                                               100000000000ull,
                                               1000000000000ull,
                                               10000000000000ull,
                                               100000000000000ull,
                                               1000000000000000ull,
                                               10000000000000000ull,
                                               100000000000000000ull};
  // All 17 positions are filled, one digit and then two groups of eight, with leading zeros that
  // the returned start skips.
  buffer[0] = static_cast<char>('0' + v / 10000000000000000ull);
  put8(buffer + 1, static_cast<std::uint32_t>((v / 100000000ull) % 100000000ull));
  put8(buffer + 9, static_cast<std::uint32_t>(v % 100000000ull));
  // The zero fill takes the buffer to 48 bytes, so the fixed-size copies in lay_out read
  // initialized memory even when the start is the last digit, at buffer + 16.
  std::memset(buffer + 17, 0, 31);
  // floor(log10(v)) from the bit width, corrected by one comparison.
  int t = ((64 - std::countl_zero(v)) * 1233) >> 12;
  // For 123 the bit width is 7 and t is 2; 123 is at least 100, so n is 3. For 99 the width and t
  // are the same, but 99 is below 100, so n is 2.
  int n = t + (v >= kPow10[t] ? 1 : 0);
  return buffer + 17 - n;
}

// The most a float's text takes under `format`.
inline std::size_t float_text_bound(const FloatFormat& format) {
  // The constant covers sign, digits, point and exponent; the other terms cover the zeros a plain
  // layout may add on either side of the point. A wider plain range in the format therefore raises
  // the bound by itself.
  return 32 + static_cast<std::size_t>(std::max(0, format.plain_max_exponent)) +
         static_cast<std::size_t>(std::max(0, -format.plain_min_exponent));
}

// The shortest round-trip digits come from {fmt}'s Dragonbox, several times
// faster than the standard library's shortest to_chars.
template <class F>
char* format_float_into(F value, const FloatFormat& format, char* p) {
  // JSON has no NaN or infinity, so both become null. The count of such values is kept by Writer,
  // not here.
  if (!std::isfinite(value)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  bool negative = std::signbit(value);
  if (value == 0) {
    // Zero is handled apart because the digit loop below would not end on a zero significand. Four
    // bytes are copied in both cases; for 0.0 the fourth is the terminator, which the returned
    // length leaves out.
    std::memcpy(p, negative ? "-0.0" : "0.0", 4);
    return p + (negative ? 4 : 3);
  }
  auto dec = fmt::detail::dragonbox::to_decimal(negative ? -value : value);
  auto significand = dec.significand;
  int exponent = dec.exponent;
  // Trailing zeros move into the exponent, so that n counts significant digits only: 1200 with
  // exponent 0 becomes 12 with exponent 2.
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  char buffer[48];
  const char* digits = shortest_digits(significand, buffer);
  int n = static_cast<int>(buffer + 17 - digits);
  // The exponent belongs to the last digit, while lay_out wants that of the first: 123 with
  // exponent -1 has its first digit at 10^1, so e is 1 and the text is 12.3.
  return lay_out(negative, digits, n, exponent + n - 1, format, p);
}

template <class F>
void format_float(F value, std::string& out, const FloatFormat& format) {
  append_with(out, float_text_bound(format), [&](char* p) { return format_float_into(value, format, p); });
}

// 0: copy, 1: short escape, 2: \u00XX.
constexpr std::array<std::uint8_t, 256> kEscapeClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 2;
  // These entries must be set after the loop, which has already marked the control characters
  // among them as class 2.
  t['\b'] = t['\t'] = t['\n'] = t['\f'] = t['\r'] = 1;
  t['"'] = t['\\'] = 1;
  return t;
}();

char short_escape(unsigned char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return static_cast<char>(c);  // '"' and '\\'
  }
}

}  // namespace

void format_f64(double value, std::string& out) { format_float(value, out, kF64Format); }
void format_f32(float value, std::string& out) { format_float(value, out, kF32Format); }
void format_f64(double value, std::string& out, const FloatFormat& format) { format_float(value, out, format); }
void format_f32(float value, std::string& out, const FloatFormat& format) { format_float(value, out, format); }

void format_u64(std::uint64_t value, std::string& out) {
  // The largest unsigned value has exactly 20 digits, so to_chars cannot run out of room.
  append_with(out, 20, [&](char* p) { return std::to_chars(p, p + 20, value).ptr; });
}

void format_i64(std::int64_t value, std::string& out) {
  // Twenty characters also hold the smallest signed value: 19 digits and the minus sign.
  append_with(out, 20, [&](char* p) { return std::to_chars(p, p + 20, value).ptr; });
}

namespace {

// Whether any of the 8 bytes is a control character, '"' or '\\'.
inline bool word_needs_escape(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  // Subtracting 0x20 from a byte below it borrows into the top bit, and masking with ~x drops
  // bytes of 0x80 and above, so UTF-8 sequences pass. The quote and backslash tests XOR the wanted
  // byte to zero and look for a zero byte. A borrow can mark a neighbouring byte wrongly, but only
  // when a true match caused it, so the yes-or-no answer is exact.
  return (((x - 0x20 * ones) & ~x & highs) | has_zero(x ^ ('"' * ones)) | has_zero(x ^ ('\\' * ones))) != 0;
}

[[gnu::always_inline]] inline bool needs_no_escape(std::string_view text) {
  const char* s = text.data();
  std::size_t n = text.size();
  if (n >= 8) {
    std::uint64_t w;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, s + i, 8);
      if (word_needs_escape(w)) return false;
    }
    // The rest is checked with one word that ends at the last byte and overlaps the previous one:
    // for n = 13 the words start at 0 and 5. This is why shorter texts take the byte loop instead.
    if (i < n) {
      std::memcpy(&w, s + n - 8, 8);
      if (word_needs_escape(w)) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (kEscapeClass[static_cast<unsigned char>(s[i])]) return false;
  return true;
}

inline char* put_quoted(char* p, std::string_view text) {
  *p++ = '"';
  p = copy_short(p, text.data(), text.size());
  *p++ = '"';
  return p;
}

}  // namespace

// Bytes from 0x80 up are copied unchanged and are not checked for valid UTF-8. The text must not
// be a view into out, which may move as it grows.
void write_string(std::string_view text, std::string& out) {
  if (needs_no_escape(text)) {
    append_with(out, text.size() + 2, [&](char* p) { return put_quoted(p, text); });
    return;
  }
  out.push_back('"');
  const char* s = text.data();
  const char* end = s + text.size();
  const char* run = s;
  static constexpr char kHex[] = "0123456789abcdef";
  for (; s < end; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    std::uint8_t cls = kEscapeClass[c];
    if (cls == 0) continue;
    out.append(run, s);
    if (cls == 1) {
      char esc[2] = {'\\', short_escape(c)};
      out.append(esc, 2);
    } else {
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    }
    run = s + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

// The first failure is sticky: later calls write nothing and keep its error code, with EIO used
// when errno is zero. The buffer is emptied even then, so it does not keep growing after a
// failure.
void FileSink::flush_buffer() {
  if (!failed_ && !buffer_.empty()) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      failed_ = true;
      error_ = errno ? errno : EIO;
    }
  }
  buffer_.clear();
}

void FileSink::write_through(std::string_view text) {
  // Buffered text comes earlier in the output, so it must reach the file first.
  flush_buffer();
  if (!failed_ && !text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    failed_ = true;
    error_ = errno ? errno : EIO;
  }
}

// Write errors surface here, so this has to be called after the last write. It flushes the C
// stream as well, but does not close the file.
Status<IoError> FileSink::finish() {
  flush_buffer();
  if (!failed_ && std::fflush(file_) != 0) {
    failed_ = true;
    error_ = errno ? errno : EIO;
  }
  if (failed_) return std::unexpected(IoError::from_errno(error_));
  return {};
}

char* Writer::put_newline_indent(char* p) const {
  *p++ = '\n';
  return put_spaces(p, 2 * open_.size());
}

void Writer::newline_indent() {
  append_with(out_, 1 + 2 * open_.size(), [&](char* p) { return put_newline_indent(p); });
}

// The top of open_ is 0 until its container receives a first element, which is how the comma is
// left out there. At the top level there is nothing to separate, so nothing is written.
void Writer::before_element() {
  if (open_.empty()) return;
  bool comma = open_.back() != 0;
  open_.back() = 1;
  if (layout_ == Layout::pretty) {
    append_with(out_, 2 + 2 * open_.size(), [&](char* p) {
      if (comma) *p++ = ',';
      return put_newline_indent(p);
    });
  } else if (comma) {
    out_.push_back(',');
  }
}

void Writer::key(std::string_view k) {
  // A key directly after another key, with after_key_ still set, trips this assertion.
  VL_ASSERT(!open_.empty() && !after_key_, "json key outside an object");
  bool comma = open_.back() != 0;
  open_.back() = 1;
  const bool pretty = layout_ == Layout::pretty;
  if (needs_no_escape(k)) {
    // ',' newline indent '"' key '"' ':' ' ' in one growth.
    append_with(out_, 6 + 2 * open_.size() + k.size(), [&](char* p) {
      if (comma) *p++ = ',';
      if (pretty) p = put_newline_indent(p);
      p = put_quoted(p, k);
      *p++ = ':';
      if (pretty) *p++ = ' ';
      return p;
    });
  } else {
    // The slow path writes the same pieces as the fast one, but an escaped key has no fixed
    // length, so each piece grows the text on its own.
    if (comma) out_.push_back(',');
    if (pretty) newline_indent();
    write_string(k, out_);
    out_ += pretty ? std::string_view(": ") : std::string_view(":");
  }
  after_key_ = true;
}

void Writer::f64(double v) {
  // The text shows only null for such a number, so the counter is what tells it apart from a real
  // null.
  if (!std::isfinite(v)) ++non_finite_;
  before_value();
  append_with(out_, float_text_bound(f64_format_), [&](char* p) { return format_float_into(v, f64_format_, p); });
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) ++non_finite_;
  before_value();
  append_with(out_, float_text_bound(f32_format_), [&](char* p) { return format_float_into(v, f32_format_, p); });
}

// The element is trusted to be finished JSON and is inserted without parsing or indenting. Its own
// tallies are passed in, because the writer does not see the floats and containers inside it.
void Writer::raw_element(std::string_view json, std::size_t element_max_depth, std::uint64_t element_non_finite) {
  non_finite_ += element_non_finite;
  before_value();
  // A large element goes to the file from its own text rather than through
  // the sink's buffer.
  if (sink_ && json.size() >= FileSink::kChunk)
    sink_->write_through(json);
  else
    out_ += json;
  // The depth is compared as given, not added to the number of containers open here.
  if (element_max_depth > max_depth_) max_depth_ = element_max_depth;
}

void Writer::open(char bracket) {
  // The separator belongs to the enclosing container, so it must be written before the new entry
  // is pushed; otherwise it would mark the new container as already having an element.
  before_value();
  out_.push_back(bracket);
  open_.push_back(0);
  if (open_.size() > max_depth_) max_depth_ = open_.size();
}

void Writer::close(char bracket) {
  VL_ASSERT(!open_.empty(), "json container closed twice");
  bool had_elements = open_.back() != 0;
  // Popping first puts the closing bracket at the indentation of the enclosing level. An empty
  // container skips the line break and stays [] or {} in the pretty layout too.
  open_.pop_back();
  if (had_elements && layout_ == Layout::pretty) {
    append_with(out_, 2 + 2 * open_.size(), [&](char* p) {
      p = put_newline_indent(p);
      *p++ = bracket;
      return p;
    });
  } else {
    out_.push_back(bracket);
  }
}

// Recurses once per nesting level, so stack use grows with the depth of the value. Object members
// are written in stored order, which is key order.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.as_bool()); break;
    case Kind::u64: u64(v.as_u64()); break;
    case Kind::i64: i64(v.as_i64()); break;
    case Kind::f64: f64(v.as_f64()); break;
    case Kind::string: string(v.as_string()); break;
    case Kind::array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

// Appends to out without clearing it, so text already there stays in front.
void write_value(const Value& value, std::string& out, Layout layout) {
  Writer w(out, layout);
  w.value(value);
}

std::string write_compact(const Value& value) {
  std::string out;
  out.reserve(128);
  write_value(value, out, Layout::compact);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  out.reserve(128);
  write_value(value, out, Layout::pretty);
  return out;
}

}  // namespace venlora::json
