/*
 * Pulls JSON out of a byte window that is either the caller's text or a buffer refilled from a
 * file, checking the grammar as it goes. Typed reads and ValueBuilder look at the next byte, then
 * hand over to the string, number, literal or container routines, which all advance the one cursor
 * cur_. Arrays and objects are walked by a begin call, then next_element or next_key until it
 * returns false, with one value read between calls. String views and num_text_ point into the
 * window or a reused buffer, so they must be used before reading goes on. finish() comes last and
 * rejects anything left over.
 */
#include "support/json/reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "support/cancel.hpp"
#include "support/io_error.hpp"
#include "support/json/utf8.hpp"
#include "support/json/write.hpp"

namespace venlora::json {

namespace {

// 1: ends the fast scan of a string ('"', '\\', control characters).
constexpr std::array<std::uint8_t, 256> kStringStop = [] {
  // Bytes from 0x80 up stay 0, so multi-byte characters pass through the fast scan and are checked
  // for UTF-8 once the string is complete.
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = 1;
  return t;
}();

// Takes an int so that the -1 peek() gives at the end of input can be passed straight in and
// counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Eight ASCII digits at p, read as one little-endian word.
bool eight_digits_at(const unsigned char* p, std::uint64_t& word) {
  // Each byte must have high nibble 3, and must still have it after adding 6, which rules out 0x3A
  // to 0x3F. '5' (0x35) gives 0x30 | 0x03 = 0x33, while ':' (0x3A) becomes 0x40 and gives 0x34, so
  // the comparison fails. The caller must guarantee eight readable bytes; memcpy makes any
  // alignment acceptable.
  std::memcpy(&word, p, 8);
  return (((word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
          0x3333333333333333ull);
}

// The value of eight ASCII digits (first digit most significant).
std::uint64_t eight_digits_value(std::uint64_t word) {
  // Neighbours are merged in three steps: digits into pairs (2561 = 10 * 256 + 1), pairs into
  // fours (6553601 = 100 * 65536 + 1), fours into the result (10000 * 2^32 + 1). "12345678" goes
  // through 12, 34, 56, 78, then 1234, 5678, then 12345678. The word must have passed
  // eight_digits_at, and the byte order must be little-endian.
  word = (word & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  word = (word & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return (word & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

const char* const kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// Encodes one code point in one to four bytes, picked by its size: U+20AC falls in the third case
// and gives E2 82 AC. Surrogates are not tested here; parse_escape has already paired or refused
// them.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns -1 for anything that is not a hex digit, the end-of-input value included.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Words a number for the "invalid type" and "invalid value" messages. The kind decides the
// wording, so 7 gives "integer `7`" while a literal with a fraction or exponent is called floating
// point even when its value is whole.
std::string found_number(const Number& n) {
  std::string s;
  switch (n.kind) {
    case Number::Kind::u64:
      s = "integer `";
      format_u64(n.u, s);
      break;
    case Number::Kind::i64:
      s = "integer `";
      format_i64(n.i, s);
      break;
    case Number::Kind::f64:
      s = "floating point `";
      format_f64(n.f, s);
      break;
  }
  s.push_back('`');
  return s;
}

std::string found_string(std::string_view text) {
  std::string s = "string ";
  write_string(text, s);
  return s;
}

// The window is the text itself, not a copy, so the text must outlive the reader and every view
// taken from it. With no file to read from, refill() returns false and the end of the window is
// the end of the input.
Reader::Reader(std::string_view text)
    : cur_(reinterpret_cast<const unsigned char*>(text.data())),
      end_(cur_ + text.size()),
      buf_(cur_) {
  num_buf_.reserve(64);
}

// Starts with an empty window, so the first byte is fetched on demand. A buffer size of 0 is
// raised to 1, because reading zero bytes would look like the end of the file.
Reader::Reader(std::FILE* file, std::size_t buffer_size) : file_(file), storage_(std::max<std::size_t>(buffer_size, 1)) {
  cur_ = end_ = buf_ = storage_.data();
  num_buf_.reserve(64);
}

// Carries the position over to the next window and must run before the buffer is overwritten,
// since it counts the newlines still in it. The whole window is taken as consumed. With "a\nbc" as
// the first window, lines_before_ becomes 1, line_start_offset_ 2 and window_offset_ 4.
void Reader::fold_consumed_lines() {
  std::size_t n = static_cast<std::size_t>(end_ - buf_);
  const unsigned char* last = nullptr;
  std::uint64_t count = 0;
  for (const unsigned char* p = buf_; p < end_;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end_ - p));
    if (!hit) break;
    last = static_cast<const unsigned char*>(hit);
    ++count;
    p = last + 1;
  }
  if (count) {
    lines_before_ += count;
    line_start_offset_ = window_offset_ + static_cast<std::uint64_t>(last - buf_) + 1;
  }
  window_offset_ += n;
}

// Replaces the window with the next part of the file, which invalidates every pointer and view
// into the old one. Callers may use it only when cur_ has reached end_, or unread bytes would be
// lost. False means there is no more input, through the end of the file or a read failure; the
// latter is kept in io_error_ and stops further reads.
bool Reader::refill() {
  if (!file_ || io_failed()) return false;
  fold_consumed_lines();
  std::size_t got = std::fread(storage_.data(), 1, storage_.size(), file_);
  buf_ = cur_ = storage_.data();
  end_ = buf_ + got;
  if (got == 0) {
    if (std::ferror(file_)) {
      // errno may be 0 although the stream reports an error, so EIO stands in to keep the
      // description from reading as success.
      int err = errno;
      io_error_ = IoError::from_errno(err ? err : EIO).description;
    }
    return false;
  }
  return true;
}

// Turns an offset k in the window into a line and column, scanning for newlines only now that an
// error needs them. The column is the number of bytes on the line before offset k, so passing the
// offset just after a byte gives that byte's one-based column.
JsonError Reader::error_at(std::size_t k, std::string description) const {
  // After a failed read the parser sees what looks like an early end of input. The I/O failure
  // replaces whatever syntax error that led to, and no position applies.
  if (io_failed()) return JsonError{io_error_, 0, 0};
  std::uint64_t count = 0;
  const unsigned char* last = nullptr;
  const unsigned char* stop = buf_ + k;
  for (const unsigned char* p = buf_; p < stop;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (!hit) break;
    last = static_cast<const unsigned char*>(hit);
    ++count;
    p = last + 1;
  }
  std::uint64_t column = last ? static_cast<std::uint64_t>(stop - last - 1) : window_offset_ + k - line_start_offset_;
  return JsonError{std::move(description), 1 + lines_before_ + count, column};
}

// Positions the error after the bytes consumed so far. Use it once the offending byte has been
// bumped, or at the end of input.
JsonError Reader::error(std::string description) const {
  return error_at(static_cast<std::size_t>(cur_ - buf_), std::move(description));
}

// Positions the error on the next, unconsumed byte by counting it as well. peek() has to run
// first: it may refill the window, which would make an offset taken earlier meaningless. At the
// end of input there is no byte to count.
JsonError Reader::peek_error(std::string description) {
  if (peek() == -1) return error(std::move(description));
  return error_at(static_cast<std::size_t>(cur_ - buf_) + 1, std::move(description));
}

// Expects the offending value to have been consumed already, so the position reported is just
// after it.
JsonError Reader::invalid_type_found(std::string_view found, std::string_view expected) const {
  std::string d = "invalid type: ";
  d += found;
  d += ", expected ";
  d += expected;
  return error(std::move(d));
}

JsonError Reader::invalid_value_found(std::string_view found, std::string_view expected) const {
  std::string d = "invalid value: ";
  d += found;
  d += ", expected ";
  d += expected;
  return error(std::move(d));
}

// ---------------------------------------------------------------- strings

JsonStatus Reader::parse_escape(std::string& out) {
  // Entered with the backslash already consumed. Reading byte by byte through peek() lets an
  // escape cross a window boundary, and consuming a byte before judging it makes error() count
  // that byte in the column.
  auto next = [&]() -> int {
    int c = peek();
    if (c != -1) bump();
    return c;
  };
  auto hex4 = [&]() -> JsonResult<std::uint32_t> {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int c = next();
      if (c == -1) return std::unexpected(error("EOF while parsing a string"));
      int h = hex_value(c);
      if (h < 0) return std::unexpected(error("invalid escape"));
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
  };
  int c = next();
  switch (c) {
    case -1: return std::unexpected(error("EOF while parsing a string"));
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  std::uint32_t n1 = VL_TRY(hex4());
  // Code points above U+FFFF are written as two escapes, a high half D800-DBFF followed directly
  // by a low half DC00-DFFF. A low half that comes first, or a high half without its partner, is
  // an error rather than being replaced.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    int b = next();
    if (b == -1) return std::unexpected(error("EOF while parsing a string"));
    if (b != '\\') return std::unexpected(error("unexpected end of hex escape"));
    int u = next();
    if (u == -1) return std::unexpected(error("EOF while parsing a string"));
    if (u != 'u') return std::unexpected(error("unexpected end of hex escape"));
    std::uint32_t n2 = VL_TRY(hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    n1 = 0x10000 + (((n1 - 0xD800) << 10) | (n2 - 0xDC00));
  }
  append_utf8(out, n1);
  return {};
}

// Entered after the opening quote; consumes the closing one. A string that lies wholly in the
// window and has no escapes is returned as a view of the window, without copying. Otherwise the
// result is a view of scratch_. Either view can be overwritten by later reads, so callers copy
// what they want to keep.
JsonResult<std::string_view> Reader::parse_string() {
  const unsigned char* start = cur_;
  unsigned char high = 0;  // any byte >= 0x80 needs the UTF-8 check
  while (cur_ < end_ && !kStringStop[*cur_]) high |= *cur_++;
  if (cur_ < end_ && *cur_ == '"') {
    std::string_view view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur_ - start));
    ++cur_;
    if ((high & 0x80) && !valid_utf8(view)) return std::unexpected(error("invalid unicode code point"));
    return view;
  }
  return parse_string_slow(start);
}

JsonResult<std::string_view> Reader::parse_string_slow(const unsigned char* start) {
  // The part already scanned is copied before anything else, because the first refill() overwrites
  // the bytes start points at.
  scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur_ - start));
  for (;;) {
    if (cur_ == end_ && !refill()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = *cur_;
    if (c == '"') {
      ++cur_;
      // Checking the assembled text, not each run, lets a multi-byte character be split between
      // two windows.
      if (!valid_utf8(scratch_)) return std::unexpected(error("invalid unicode code point"));
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      ++cur_;
      VL_CHECK(parse_escape(scratch_));
      continue;
    }
    if (c < 0x20) {
      ++cur_;
      return std::unexpected(error(kControlInString));
    }
    // Not empty: c was none of the stop bytes, so each pass moves forward by at least one byte.
    const unsigned char* run = cur_;
    while (cur_ < end_ && !kStringStop[*cur_]) ++cur_;
    scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(cur_ - run));
  }
}

// Finds the closing quote without building the text. Escapes still go through parse_escape, so a
// malformed one is an error in a skipped string too; scratch_ only receives the decoded bytes and
// is cleared each time so that it does not grow.
JsonStatus Reader::skip_string() {
  for (;;) {
    while (cur_ < end_ && !kStringStop[*cur_]) ++cur_;
    if (cur_ == end_) {
      if (!refill()) return std::unexpected(error("EOF while parsing a string"));
      continue;
    }
    unsigned char c = *cur_++;
    if (c == '"') return {};
    if (c == '\\') {
      scratch_.clear();
      VL_CHECK(parse_escape(scratch_));
      continue;
    }
    return std::unexpected(error(kControlInString));
  }
}

// ---------------------------------------------------------------- numbers

JsonStatus Reader::scan_digits(bool keep) {
  // The run is saved before refill() replaces the window. Stopping short of end_ means a non-digit
  // was met; reaching end_ says nothing, as the digits may go on in the next window. Having no
  // digits at all is not an error here, so callers check the first one.
  for (;;) {
    const unsigned char* run = cur_;
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    if (keep) num_buf_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(cur_ - run));
    if (cur_ < end_ || !refill()) return {};
  }
}

JsonResult<Number> Reader::parse_number() {
  // Fast path: the whole literal lies inside the window and is followed by a
  // byte that cannot continue it; it is converted in place.
  {
    // Works on the local pointer p and leaves cur_ alone, so giving up at any point lets the slow
    // path start again from the first byte.
    const unsigned char* p = cur_;
    const unsigned char* e = end_;
    bool negative = p < e && *p == '-';
    p += negative;
    bool is_float = false;
    std::uint64_t mant = 0;
    // Counts the digits that went into mant. A lone 0 before the point is not counted, so "0.25"
    // has digits 2, mant 25 and frac_digits 2.
    int digits = 0;
    bool fast = p < e && is_digit(*p);
    if (fast) {
      if (*p == '0') {
        ++p;
        // A leading zero followed by a digit, as in "01", is left to the slow path, which reports
        // it at the right byte.
        if (p < e && is_digit(*p)) fast = false;
      } else {
        while (p < e && is_digit(*p)) {
          // May wrap beyond 19 digits. The result is then not used: both direct conversions below
          // require at most 19, and convert_number works from the text.
          mant = mant * 10 + static_cast<std::uint64_t>(*p - '0');
          ++digits;
          ++p;
        }
      }
    }
    // Significant digits beyond 19 do not fit the exact path.
    bool exact = digits <= 19;
    int frac_digits = 0;
    if (fast && p < e && *p == '.') {
      is_float = true;
      ++p;
      if (p < e && is_digit(*p)) {
        std::uint64_t word;
        // With at most 11 digits so far, eight more give at most 19, and any 19-digit number fits
        // in 64 bits.
        while (digits <= 11 && e - p >= 8 && eight_digits_at(p, word)) {
          mant = mant * 100000000ull + eight_digits_value(word);
          digits += 8;
          frac_digits += 8;
          p += 8;
        }
        while (p < e && is_digit(*p)) {
          if (digits < 19) {
            mant = mant * 10 + static_cast<std::uint64_t>(*p - '0');
            ++digits;
            ++frac_digits;
          } else {
            // Further digits are passed over, not added, so mant is no longer the whole literal
            // and the text has to be converted instead.
            exact = false;
          }
          ++p;
        }
      } else {
        fast = false;
      }
    }
    int exp10 = 0;
    if (fast && p < e && (*p == 'e' || *p == 'E')) {
      is_float = true;
      ++p;
      bool exp_negative = false;
      if (p < e && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
      if (p < e && is_digit(*p)) {
        while (p < e && is_digit(*p)) {
          // Stops growing once it reaches 100000, so a long exponent cannot overflow the int. The
          // true size does not matter by then: the scale is far outside the range of the exact
          // path and convert_number reads the exponent from the text.
          if (exp10 < 100000) exp10 = exp10 * 10 + (*p - '0');
          ++p;
        }
        if (exp_negative) exp10 = -exp10;
      } else {
        fast = false;
      }
    }
    // At the end of a file window the literal may go on in the next one.
    if (fast && (p < e || !file_)) {
      // Set even when the value is computed directly below, because read_f32 converts again from
      // this text. It must be taken before cur_ moves.
      num_text_ = std::string_view(reinterpret_cast<const char*>(cur_), static_cast<std::size_t>(p - cur_));
      cur_ = p;
      if (!is_float && digits <= 19) {
        Number n;
        if (!negative) {
          n.kind = Number::Kind::u64;
          n.u = mant;
          return n;
        }
        // Zero is excluded so that "-0" falls through to convert_number and becomes the double
        // -0.0, as an integer would lose the sign.
        if (mant != 0 && mant <= (std::uint64_t{1} << 63)) {
          n.kind = Number::Kind::i64;
          // 2^63 has no positive int64 counterpart to negate, so the smallest value is given
          // directly.
          n.i = mant == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mant);
          return n;
        }
      }
      if (is_float && exact && mant <= (std::uint64_t{1} << 53)) {
        // Both operands exact: one correctly rounded operation.
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        // "12.5" gives mant 125 and frac_digits 1, so the scale is -1 and the result 125 / 10.
        // Dividing matters for negative scales: 10 and its powers up to 1e22 are exact doubles,
        // 0.1 is not.
        int scale = exp10 - frac_digits;
        if (scale >= -22 && scale <= 22) {
          double m = static_cast<double>(mant);
          double d = scale < 0 ? m / kPow10[-scale] : m * kPow10[scale];
          Number n;
          n.kind = Number::Kind::f64;
          n.f = negative ? -d : d;
          return n;
        }
      }
      return convert_number(is_float);
    }
  }
  // Slow path: the literal is gathered across windows, or is malformed and
  // the grammar's error is reported at the offending byte.
  num_buf_.clear();
  // From here each byte is fetched through peek(), which may refill the window, and copied to
  // num_buf_, so the literal stays in one piece however many windows it spans.
  int c = peek();
  if (c == '-') {
    num_buf_.push_back('-');
    bump();
    c = peek();
  }
  if (c == -1) return std::unexpected(error("EOF while parsing a value"));
  if (c == '0') {
    num_buf_.push_back('0');
    bump();
    if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
  } else if (is_digit(c)) {
    VL_CHECK(scan_digits());
  } else {
    return std::unexpected(peek_error("invalid number"));
  }
  bool is_float = false;
  c = peek();
  if (c == '.') {
    is_float = true;
    num_buf_.push_back('.');
    bump();
    c = peek();
    if (c == -1) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(c)) return std::unexpected(peek_error("invalid number"));
    VL_CHECK(scan_digits());
    c = peek();
  }
  if (c == 'e' || c == 'E') {
    is_float = true;
    num_buf_.push_back('e');
    bump();
    c = peek();
    if (c == '+' || c == '-') {
      num_buf_.push_back(static_cast<char>(c));
      bump();
      c = peek();
    }
    if (c == -1) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(c)) return std::unexpected(peek_error("invalid number"));
    VL_CHECK(scan_digits());
  }
  num_text_ = num_buf_;
  return convert_number(is_float);
}

// Converts num_text_, which must already satisfy the grammar. Integers that fit become u64, or i64
// when negative. Everything else becomes a double, including integers too large for 64 bits:
// 18446744073709551615 stays u64, and 18446744073709551616 is read as floating point.
JsonResult<Number> Reader::convert_number(bool is_float) {
  Number n;
  const char* b = num_text_.data();
  const char* e = b + num_text_.size();
  bool negative = *b == '-';
  if (!is_float) {
    std::uint64_t mag = 0;
    auto r = std::from_chars(b + negative, e, mag);
    if (r.ec == std::errc()) {
      if (!negative) {
        n.kind = Number::Kind::u64;
        n.u = mag;
        return n;
      }
      if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
        n.kind = Number::Kind::i64;
        n.i = mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag);
        return n;
      }
    }
  }
  n.kind = Number::Kind::f64;
  auto r = std::from_chars(b, e, n.f);
  // from_chars reports too large and too small alike and leaves the output unchanged, so the two
  // are told apart here. Overflow is an error; underflow gives a zero that keeps the literal's
  // sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (number_out_of_range_is_overflow()) return std::unexpected(error("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

// Call only after from_chars has reported a range error for num_text_. "0.001e400" has its first
// nonzero digit at exponent -3, and -3 + 400 = 397 means overflow; "123e-400" gives 2 - 400 =
// -398, an underflow.
bool Reader::number_out_of_range_is_overflow() const {
  // The decimal exponent of the first significant digit decides: a literal
  // of magnitude >= 1 cannot underflow.
  const char* p = num_text_.data();
  const char* e = p + num_text_.size();
  if (p < e && *p == '-') ++p;
  long long first = 0;  // exponent of the first nonzero digit, before the literal's exponent
  bool found = false;
  long long int_digits = 0;
  const char* q = p;
  while (q < e && is_digit(*q)) {
    if (*q != '0') found = true;
    if (found) ++int_digits;
    ++q;
  }
  if (found) first = int_digits - 1;
  if (q < e && *q == '.') {
    ++q;
    long long k = 0;
    while (q < e && is_digit(*q)) {
      ++k;
      if (!found && *q != '0') {
        found = true;
        first = -k;
      }
      ++q;
    }
  }
  long long exp = 0;
  if (q < e && (*q == 'e' || *q == 'E')) {
    ++q;
    bool neg = false;
    if (q < e && (*q == '+' || *q == '-')) neg = *q++ == '-';
    while (q < e && is_digit(*q)) {
      // Stops growing at a billion, which keeps the sum below within long long.
      if (exp < 1'000'000'000) exp = exp * 10 + (*q - '0');
      ++q;
    }
    if (neg) exp = -exp;
  }
  // All digits are zero, so no exponent can make the value overflow.
  if (!found) return false;
  return first + exp >= 0;
}

JsonStatus Reader::skip_number() {
  // Validation is the grammar's; the value itself is not converted.
  int c = peek();
  if (c == '-') {
    bump();
    c = peek();
  }
  if (c == -1) return std::unexpected(error("EOF while parsing a value"));
  if (c == '0') {
    bump();
    if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
  } else if (is_digit(c)) {
    VL_CHECK(scan_digits(false));
  } else {
    return std::unexpected(peek_error("invalid number"));
  }
  c = peek();
  if (c == '.') {
    bump();
    c = peek();
    if (c == -1) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(c)) return std::unexpected(peek_error("invalid number"));
    VL_CHECK(scan_digits(false));
    c = peek();
  }
  if (c == 'e' || c == 'E') {
    bump();
    c = peek();
    if (c == '+' || c == '-') {
      bump();
      c = peek();
    }
    if (c == -1) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(c)) return std::unexpected(peek_error("invalid number"));
    VL_CHECK(scan_digits(false));
  }
  return {};
}

// rest is the word without its first letter, which the caller has used to choose the word and has
// consumed. The mismatching byte is consumed as well, so the error position includes it.
JsonStatus Reader::parse_ident(const char* rest) {
  for (const char* p = rest; *p; ++p) {
    int c = peek();
    if (c == -1) return std::unexpected(error("EOF while parsing a value"));
    bump();
    if (c != static_cast<unsigned char>(*p)) return std::unexpected(error("expected ident"));
  }
  return {};
}

// ---------------------------------------------------------------- skipping

JsonStatus Reader::skip_value() {
  // Nesting is tracked on an explicit stack, so any depth is skipped without
  // recursion and without the budget.
  skip_stack_.clear();
  // True while a value must come next; false once one is complete and a comma or closing bracket
  // must follow, or nothing if the stack is empty.
  bool need_value = true;
  for (;;) {
    if (need_value) {
      int c = peek_skip_ws();
      switch (c) {
        case -1: return std::unexpected(error("EOF while parsing a value"));
        case '"':
          bump();
          VL_CHECK(skip_string());
          break;
        case 'n': bump(); VL_CHECK(parse_ident("ull")); break;
        case 't': bump(); VL_CHECK(parse_ident("rue")); break;
        case 'f': bump(); VL_CHECK(parse_ident("alse")); break;
        case '[':
          // When skipped levels are counted, they draw on the same depth_ as parsed ones. The test
          // comes before bump() so that the error points at the bracket.
          if (count_skipped_ && depth_ - 1 == 0) return std::unexpected(peek_error("recursion limit exceeded"));
          bump();
          // An empty array is complete at once and is not pushed, so depth_ does not change. This
          // is also the only place where "]" may stand where a value is expected.
          if (peek_skip_ws() == ']') {
            bump();
            break;
          }
          skip_stack_.push_back('[');
          if (count_skipped_) --depth_;
          continue;  // the first element
        case '{': {
          if (count_skipped_ && depth_ - 1 == 0) return std::unexpected(peek_error("recursion limit exceeded"));
          bump();
          int k = peek_skip_ws();
          if (k == '}') {
            bump();
            break;
          }
          if (k == -1) return std::unexpected(error("EOF while parsing an object"));
          if (k != '"') return std::unexpected(peek_error("key must be a string"));
          skip_stack_.push_back('{');
          if (count_skipped_) --depth_;
          // The first key and its colon are handled here; later ones are handled after their comma
          // further down. Both leave need_value true for the member's value.
          bump();
          VL_CHECK(skip_string());
          int colon = peek_skip_ws();
          if (colon == -1) return std::unexpected(error("EOF while parsing an object"));
          if (colon != ':') return std::unexpected(peek_error("expected `:`"));
          bump();
          continue;  // the member's value
        }
        default:
          if (c == '-' || is_digit(c)) {
            VL_CHECK(skip_number());
            break;
          }
          return std::unexpected(peek_error("expected value"));
      }
      need_value = false;
    }
    if (skip_stack_.empty()) return {};
    int c = peek_skip_ws();
    if (skip_stack_.back() == '[') {
      if (c == ',') {
        bump();
        // Checked here because on the next pass the "]" would be reported only as "expected
        // value".
        if (peek_skip_ws() == ']') return std::unexpected(peek_error("trailing comma"));
        need_value = true;
      } else if (c == ']') {
        bump();
        skip_stack_.pop_back();
        if (count_skipped_) ++depth_;
      } else if (c == -1) {
        return std::unexpected(error("EOF while parsing a list"));
      } else {
        return std::unexpected(peek_error("expected `,` or `]`"));
      }
    } else {
      if (c == ',') {
        bump();
        int k = peek_skip_ws();
        if (k == '}') return std::unexpected(peek_error("trailing comma"));
        if (k == -1) return std::unexpected(error("EOF while parsing an object"));
        if (k != '"') return std::unexpected(peek_error("key must be a string"));
        bump();
        VL_CHECK(skip_string());
        int colon = peek_skip_ws();
        if (colon == -1) return std::unexpected(error("EOF while parsing an object"));
        if (colon != ':') return std::unexpected(peek_error("expected `:`"));
        bump();
        need_value = true;
      } else if (c == '}') {
        bump();
        skip_stack_.pop_back();
        if (count_skipped_) ++depth_;
      } else if (c == -1) {
        return std::unexpected(error("EOF while parsing an object"));
      } else {
        return std::unexpected(peek_error("expected `,` or `}`"));
      }
    }
  }
}

// Builds the error for a value of the wrong type, reading it first so the message can show it. If
// the value is itself malformed, that syntax error is returned instead. Arrays and objects are not
// read; the error is placed on their opening bracket.
JsonError Reader::invalid_type(std::string_view expected) {
  int c = peek_skip_ws();
  std::string found;
  switch (c) {
    case -1: return error("EOF while parsing a value");
    case 'n':
      bump();
      if (auto s = parse_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
      bump();
      if (auto s = parse_ident("rue"); !s) return s.error();
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (auto s = parse_ident("alse"); !s) return s.error();
      found = "boolean `false`";
      break;
    case '"': {
      bump();
      auto s = parse_string();
      if (!s) return s.error();
      found = found_string(*s);
      break;
    }
    case '[': return peek_error(std::string("invalid type: sequence, expected ").append(expected));
    case '{': return peek_error(std::string("invalid type: map, expected ").append(expected));
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return n.error();
        found = found_number(*n);
        break;
      }
      return peek_error("expected value");
  }
  return invalid_type_found(found, expected);
}

// Call after the top-level value. Only whitespace may remain, so "1 2" fails at the 2.
JsonStatus Reader::finish() {
  int c = peek_skip_ws();
  if (c != -1) return std::unexpected(peek_error("trailing characters"));
  // A failed read ends the input just as the end of the file does, so without this test a broken
  // read after a complete value would pass as success.
  if (io_failed()) return std::unexpected(JsonError{io_error_, 0, 0});
  return {};
}

// ---------------------------------------------------------------- typed reads

JsonStatus Reader::read_f64(double& out, std::string_view word) {
  int c = peek_skip_ws();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(word));
  Number n = VL_TRY(parse_number());
  switch (n.kind) {
    case Number::Kind::u64: out = static_cast<double>(n.u); break;
    case Number::Kind::i64: out = static_cast<double>(n.i); break;
    case Number::Kind::f64: out = n.f; break;
  }
  return {};
}

JsonStatus Reader::read_f32(float& out, std::string_view word) {
  int c = peek_skip_ws();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(word));
  Number n = VL_TRY(parse_number());
  switch (n.kind) {
    case Number::Kind::u64: out = static_cast<float>(n.u); break;
    case Number::Kind::i64: out = static_cast<float>(n.i); break;
    case Number::Kind::f64: {
      // Rounded once, from the literal itself.
      auto r = std::from_chars(num_text_.data(), num_text_.data() + num_text_.size(), out);
      if (r.ec == std::errc::result_out_of_range) {
        if (number_out_of_range_is_overflow()) return std::unexpected(error("number out of range"));
        out = num_text_[0] == '-' ? -0.0f : 0.0f;
      }
      break;
    }
  }
  return {};
}

// Negative integers and those above max are an invalid value. Anything held as a double is an
// invalid type, which includes 1.0, 1e2 and "-0".
JsonStatus Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view word) {
  int c = peek_skip_ws();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(word));
  Number n = VL_TRY(parse_number());
  switch (n.kind) {
    case Number::Kind::u64:
      if (n.u > max) return std::unexpected(invalid_value_found(found_number(n), word));
      out = n.u;
      return {};
    case Number::Kind::i64: return std::unexpected(invalid_value_found(found_number(n), word));
    case Number::Kind::f64: return std::unexpected(invalid_type_found(found_number(n), word));
  }
  return {};
}

JsonStatus Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view word) {
  int c = peek_skip_ws();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(word));
  Number n = VL_TRY(parse_number());
  switch (n.kind) {
    case Number::Kind::u64:
      // max must not be negative, or the cast would turn it into a huge bound. A non-negative
      // literal arrives as u64, so min is compared only in the i64 case.
      if (n.u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value_found(found_number(n), word));
      out = static_cast<std::int64_t>(n.u);
      return {};
    case Number::Kind::i64:
      if (n.i < min || n.i > max) return std::unexpected(invalid_value_found(found_number(n), word));
      out = n.i;
      return {};
    case Number::Kind::f64: return std::unexpected(invalid_type_found(found_number(n), word));
  }
  return {};
}

JsonStatus Reader::read_u32(std::uint32_t& out, std::string_view word) {
  std::uint64_t v = 0;
  VL_CHECK(read_unsigned(v, UINT32_MAX, word));
  out = static_cast<std::uint32_t>(v);
  return {};
}

JsonStatus Reader::read_i32(std::int32_t& out, std::string_view word) {
  std::int64_t v = 0;
  VL_CHECK(read_signed(v, INT32_MIN, INT32_MAX, word));
  out = static_cast<std::int32_t>(v);
  return {};
}

JsonStatus Reader::read_i8(std::int8_t& out, std::string_view word) {
  std::int64_t v = 0;
  VL_CHECK(read_signed(v, INT8_MIN, INT8_MAX, word));
  out = static_cast<std::int8_t>(v);
  return {};
}

JsonStatus Reader::read_bool(bool& out) {
  int c = peek_skip_ws();
  if (c == 't') {
    bump();
    VL_CHECK(parse_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    bump();
    VL_CHECK(parse_ident("alse"));
    out = false;
    return {};
  }
  return std::unexpected(invalid_type("a boolean"));
}

JsonStatus Reader::read_string(std::string& out) {
  int c = peek_skip_ws();
  if (c != '"') return std::unexpected(invalid_type("a string"));
  bump();
  std::string_view s = VL_TRY(parse_string());
  // Copied at once, since the view may point into the window or scratch_.
  out.assign(s);
  return {};
}

// False means the next value is something else and only whitespace was consumed, so the caller can
// go on to read it. A word that starts with n but is not null is an error.
JsonResult<bool> Reader::read_null() {
  if (peek_skip_ws() != 'n') return false;
  bump();
  VL_CHECK(parse_ident("ull"));
  return true;
}

// Opens one level; the matching leave() is made by next_element when it returns false, or by
// end_fixed_array. Stopping earlier would leave the level counted.
JsonStatus Reader::begin_array(std::string_view expected) {
  if (peek_skip_ws() != '[') return std::unexpected(invalid_type(expected));
  VL_CHECK(enter());
  bump();
  return {};
}

// Moves the next check kCancelCheckBytes past `at` before looking at the request. The error
// carries no position, as the document is not at fault.
JsonStatus Reader::stop_check(std::uint64_t at) {
  next_stop_check_ = at + kCancelCheckBytes;
  if (cancel::requested()) return std::unexpected(JsonError{cancel::kCancelledMessage});
  return {};
}

// Set first to true before the loop. True means the cursor stands before an element, which the
// caller must read or skip before calling again; false means the array is closed and its level
// left.
JsonResult<bool> Reader::next_element(bool& first) {
  VL_CHECK(check_for_stop());
  int c = peek_skip_ws();
  if (c == ']') {
    bump();
    leave();
    return false;
  }
  if (first) {
    first = false;
    if (c == -1) return std::unexpected(error("EOF while parsing a list"));
    return true;
  }
  if (c == ',') {
    bump();
    // Needed because the next call accepts "]" without knowing that a comma came before it.
    if (peek_skip_ws() == ']') return std::unexpected(peek_error("trailing comma"));
    return true;
  }
  if (c == -1) return std::unexpected(error("EOF while parsing a list"));
  return std::unexpected(peek_error("expected `,` or `]`"));
}

JsonStatus Reader::begin_object(std::string_view expected) {
  if (peek_skip_ws() != '{') return std::unexpected(invalid_type(expected));
  VL_CHECK(enter());
  bump();
  return {};
}

// On true, key is a view that the next read may overwrite: compare or copy it before
// expect_colon(). The colon is left to the caller, and the member's value must be read before the
// next call.
JsonResult<bool> Reader::next_key(bool& first, std::string_view& key) {
  VL_CHECK(check_for_stop());
  int c = peek_skip_ws();
  if (first) {
    first = false;
    if (c == '}') {
      bump();
      leave();
      return false;
    }
  } else if (c == ',') {
    bump();
    c = peek_skip_ws();
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
  } else if (c == '}') {
    bump();
    leave();
    return false;
  } else if (c == -1) {
    return std::unexpected(error("EOF while parsing an object"));
  } else {
    return std::unexpected(peek_error("expected `,` or `}`"));
  }
  if (c == -1) return std::unexpected(error("EOF while parsing an object"));
  if (c != '"') return std::unexpected(peek_error("key must be a string"));
  bump();
  key = VL_TRY(parse_string());
  return true;
}

JsonStatus Reader::expect_colon_slow() {
  int c = peek_skip_ws();
  if (c == ':') {
    bump();
    return {};
  }
  if (c == -1) return std::unexpected(error("EOF while parsing an object"));
  return std::unexpected(peek_error("expected `:`"));
}

namespace {

// Builds generic values with two scratch stacks shared by all levels, so each
// array or object is allocated once at its exact size when it closes.
struct ValueBuilder {
  Reader& r;
  std::vector<Value> elements;
  Object members;

  JsonStatus read(Value& out) {
    int c = r.peek_skip_ws();
    switch (c) {
      case -1: return std::unexpected(r.error("EOF while parsing a value"));
      case 'n':
        r.bump();
        VL_CHECK(r.parse_ident("ull"));
        out = Value();
        return {};
      case 't':
        r.bump();
        VL_CHECK(r.parse_ident("rue"));
        out = Value(true);
        return {};
      case 'f':
        r.bump();
        VL_CHECK(r.parse_ident("alse"));
        out = Value(false);
        return {};
      case '"': {
        r.bump();
        std::string_view s = VL_TRY(r.parse_string());
        out = Value(s);
        return {};
      }
      case '[': {
        VL_CHECK(r.enter());
        r.bump();
        // Entries below base belong to arrays still open further out. In [1,[2,3],4] the inner
        // array starts at base 1, takes 2 and 3 when it closes and shrinks the stack back to 1,
        // before the outer level pushes the result.
        const std::size_t base = elements.size();
        bool first = true;
        for (;;) {
          bool more = VL_TRY(r.next_element(first));
          if (!more) break;
          // Read into a local, not into a slot of elements, because nested arrays push onto the
          // same vector and may reallocate it.
          Value v;
          VL_CHECK(read(v));
          elements.push_back(std::move(v));
        }
        Array a(std::make_move_iterator(elements.begin() + static_cast<std::ptrdiff_t>(base)),
                std::make_move_iterator(elements.end()));
        elements.resize(base);
        out = Value(std::move(a));
        return {};
      }
      case '{': {
        VL_CHECK(r.enter());
        r.bump();
        const std::size_t base = members.size();
        bool first = true;
        std::string_view key;
        for (;;) {
          bool more = VL_TRY(r.next_key(first, key));
          if (!more) break;
          // Copied before the colon is read, since that may refill the window and reading the
          // value may reuse scratch_.
          std::string k(key);
          VL_CHECK(r.expect_colon());
          Value v;
          VL_CHECK(read(v));
          members.emplace_back(std::move(k), std::move(v));
        }
        Object o(std::make_move_iterator(members.begin() + static_cast<std::ptrdiff_t>(base)),
                 std::make_move_iterator(members.end()));
        members.resize(base);
        // Members are handed over in document order, with repeated keys still present.
        out = Value::from_members(std::move(o));
        return {};
      }
      default:
        if (c == '-' || is_digit(c)) {
          Number n = VL_TRY(r.parse_number());
          switch (n.kind) {
            case Number::Kind::u64: out = Value(n.u); break;
            case Number::Kind::i64: out = Value(n.i); break;
            case Number::Kind::f64: out = Value(n.f); break;
          }
          return {};
        }
        return std::unexpected(r.peek_error("expected value"));
    }
  }
};

}  // namespace

// Reads one value and leaves whatever follows it unread, so it also serves inside a larger
// document. The scratch stacks live for this call only.
JsonStatus read_value(Reader& r, Value& out) {
  ValueBuilder builder{r, {}, {}};
  return builder.read(out);
}

JsonResult<Value> parse_value_text(std::string_view text) {
  Reader r(text);
  Value v;
  VL_CHECK(read_value(r, v));
  VL_CHECK(r.finish());
  return v;
}

// Reads to the end of the file, since finish() accepts nothing but whitespace after the value. The
// file is not closed here.
JsonResult<Value> read_value_stream(std::FILE* file) {
  Reader r(file);
  Value v;
  VL_CHECK(read_value(r, v));
  VL_CHECK(r.finish());
  return v;
}

// Closes an array whose elements the caller has read one by one, knowing their number. A further
// element is reported as "trailing characters" at its first byte, and a comma directly before "]"
// as a trailing comma.
JsonStatus Reader::end_fixed_array() {
  int c = peek_skip_ws();
  if (c == ']') {
    bump();
    leave();
    return {};
  }
  if (c == -1) return std::unexpected(error("EOF while parsing a list"));
  if (c == ',') {
    bump();
    int k = peek_skip_ws();
    if (k == ']') return std::unexpected(peek_error("trailing comma"));
    if (k == -1) return std::unexpected(error("EOF while parsing a list"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

}  // namespace venlora::json
