/*
 * Checks the JSON writer from single numbers and strings up to whole files replaced atomically.
 * format_f64, format_f32 and write_string are tested on their own, then Writer, which emits
 * members in call order, and Value, which sorts its keys. Float text is checked by reading it back
 * bit for bit and by comparing it with an independent reference built on std::to_chars. The file
 * tests use a folder named after the process id under the temporary directory and remove it at the
 * end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::json {
namespace {

std::string f64_text(double v) {
  std::string s;
  format_f64(v, s);
  return s;
}

std::string f32_text(float v) {
  std::string s;
  format_f32(v, s);
  return s;
}

// The cases sit on the edges of the layout rule for doubles: exponents from -5 to 15 are plain,
// others scientific. So 1e15 is written out and 1e16 is not, 0.00001 is plain and 0.000001 becomes
// 1e-6. A whole number keeps ".0" so that it reads back as floating point.
TEST(JsonWrite, F64TextLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {0.001, "0.001"},
      {1.5e300, "1.5e+300"},
      {1.2345e-7, "1.2345e-7"},
      {-2.5, "-2.5"},
      {0.7071067811865476, "0.7071067811865476"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {9999999999999998.0, "9999999999999998.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

// Floats have their own bounds, -6 to 12, and their own shortest digits. 1e12f really holds
// 999999995904, but the shortest digits that identify it are a single 1, hence 1000000000000.0.
TEST(JsonWrite, F32TextLayout) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},          {1.0f, "1.0"},       {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},
      {1e-6f, "0.000001"},    {1e-7f, "1e-7"},     {-0.0f, "-0.0"},            {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},            {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  write_string(std::string_view("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\0", 17), out);
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\\u0000\"");
}

TEST(JsonWrite, ObjectKeysSortedAndNumbersKeptApart) {
  Value series = Value::array();
  series.push(Value(std::uint64_t{2}));
  series.push(Value(std::int64_t{-3}));
  series.push(Value(1.0));
  series.push(Value());
  series.push(Value(true));
  series.push(Value("x"));
  Value obj = Value::object();
  // "wrmsse" is set first and still comes out last, because a Value object orders its keys.
  obj.set("wrmsse", Value(0.7071067811865476));
  obj.set("series", series);
  EXPECT_EQ(write_compact(obj), R"({"series":[2,-3,1.0,null,true,"x"],"wrmsse":0.7071067811865476})");
  // Setting an existing key replaces its value, and NaN ends up as null in the text.
  obj.set("series", Value(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(write_compact(obj), R"({"series":null,"wrmsse":0.7071067811865476})");
  // Byte order: upper case before lower case, "a" before "ab", UTF-8 after ASCII.
  Value keys = Value::object();
  for (const char* k : {"\xc3\xa9", "ab", "a", "B", "b"}) keys.set(k, Value(std::int64_t{1}));
  EXPECT_EQ(write_compact(keys), "{\"B\":1,\"a\":1,\"ab\":1,\"b\":1,\"\xc3\xa9\":1}");
}

TEST(JsonWrite, PrettyLayout) {
  Value inner = Value::array();
  inner.push(Value(1));
  inner.push(Value(2.5));
  Value obj = Value::object();
  obj.set("b", inner);
  obj.set("a", Value::object());
  obj.set("c", Value::array());
  obj.set("d", Value("t"));
  // Empty containers stay on one line even in the pretty layout, and each level indents by two
  // spaces.
  EXPECT_EQ(write_pretty(obj), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.5\n  ],\n  \"c\": [],\n  \"d\": \"t\"\n}");
  EXPECT_EQ(write_compact(obj), R"({"a":{},"b":[1,2.5],"c":[],"d":"t"})");
  EXPECT_EQ(write_pretty(Value(3)), "3");
}

TEST(JsonWrite, RecordWriterKeepsFieldOrder) {
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    std::string out;
    Writer w(out, layout);
    w.begin_object();
    // Unlike a Value, the writer keeps the order of calls: "zeta" stays ahead of "alpha". Commas,
    // line breaks and indents come from the writer, so the caller just pairs each key with one
    // value and each begin with its end.
    w.field_string("zeta", "z");
    w.key("alpha");
    w.f64_array(std::vector<double>{1.0, 0.5});
    w.key("node");
    w.begin_object();
    w.key("Leaf");
    w.begin_object();
    w.field_f64("value", -1.0);
    w.end_object();
    w.end_object();
    w.field_u64("n", 18446744073709551615ull);
    w.end_object();
    if (layout == Layout::compact)
      EXPECT_EQ(out, R"({"zeta":"z","alpha":[1.0,0.5],"node":{"Leaf":{"value":-1.0}},"n":18446744073709551615})");
    else
      EXPECT_EQ(out,
                "{\n  \"zeta\": \"z\",\n  \"alpha\": [\n    1.0,\n    0.5\n  ],\n  \"node\": {\n    \"Leaf\": {\n"
                "      \"value\": -1.0\n    }\n  },\n  \"n\": 18446744073709551615\n}");
  }
}

TEST(JsonValue, ConstructionAndSet) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value(1.0).is_f64());
  EXPECT_TRUE(Value(std::uint64_t{2}).is_u64());
  EXPECT_TRUE(Value(-1).is_i64());
  EXPECT_TRUE(Value(5).is_u64());  // non-negative integers are unsigned numbers
  // The sign of the number decides its kind, not the C++ type it came from, so both fives are
  // unsigned and equal.
  EXPECT_EQ(Value(std::int64_t{5}), Value(std::uint64_t{5}));
  // Floating-point and integer numbers stay different kinds even when their values agree.
  EXPECT_NE(Value(1.0), Value(1));
  Value o = Value::object();
  o.set("k", Value(1));
  o.set("k", Value("two"));
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o.find("k")->as_string(), "two");
  // An absent key gives a null pointer, so callers have to test it before use.
  EXPECT_EQ(o.find("missing"), nullptr);
}

}  // namespace
}  // namespace venlora::json

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/json/reader.hpp"
#include "support/random.hpp"

namespace venlora::json {
namespace {

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JsonWrite, FileWriterMatchesTextWriterAndReplacesAtomically) {
  auto dir = std::filesystem::temp_directory_path() / ("venlora_json_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "doc.json").string();
  std::string temp = (dir / "doc.json.part").string();
  // Large enough to pass through several chunks.
  Value big = Value::array();
  // A quarter of k gives whole and fractional numbers in turn, for example 1.0 for k = 4 and 1.25
  // for k = 5.
  for (int k = 0; k < 20000; ++k) {
    Value o = Value::object();
    o.set("k", Value(k));
    o.set("v", Value(k * 0.25));
    big.push(std::move(o));
  }
  // The first option asks for missing folders to be made, the second names the sibling from which
  // the temporary file gets its name. The callback writes into the temporary, and the target
  // changes only once that has succeeded.
  auto s = write_json_file_atomically(path, AtomicWriteOptions{false, temp}, Layout::pretty, [&](Writer& w) { w.value(big); });
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(read_file(path), write_pretty(big));
  EXPECT_FALSE(std::filesystem::exists(temp));
  ASSERT_TRUE(write_file_atomically(path, "{}", AtomicWriteOptions{false, temp}));
  EXPECT_EQ(read_file(path), "{}");
  // A failed save leaves the previous file in place.
  auto bad = write_file_atomically(path, "[1]", AtomicWriteOptions{false, (dir / "missing" / "x.part").string()});
  ASSERT_FALSE(bad);
  EXPECT_EQ(read_file(path), "{}");
  // A full device reports its failure.
  std::FILE* full = std::fopen("/dev/full", "wb");
  // /dev/full refuses every write for lack of space. It exists on Linux but not everywhere, so the
  // block is skipped where it cannot be opened.
  if (full) {
    FileSink sink(full);
    {
      Writer w(sink);
      w.value(big);
    }
    // Writer calls return no status, so an error met on the way is kept by the sink and comes out
    // here. The sink does not close the file, and fclose follows only after this.
    auto r = sink.finish();
    std::fclose(full);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("os error"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(JsonWrite, GenericValueReadsBackEqual) {
  Value v = Value::object();
  // The values are limits and special cases: the largest unsigned and the smallest signed integer,
  // negative zero, the smallest and the largest finite double, and a string with quote, backslash,
  // control character and three-byte UTF-8.
  v.set("z", Value(std::uint64_t{18446744073709551615ull}));
  v.set("neg", Value(std::int64_t{INT64_MIN}));
  v.set("f", Value(-0.0));
  v.set("tiny", Value(5e-324));
  v.set("big", Value(1.7976931348623157e308));
  v.set("whole", Value(3.0));
  v.set("s", Value(std::string("q\"\\\n\x01\xe2\x82\xac/", 9)));
  Value arr = Value::array();
  arr.push(Value());
  arr.push(Value(false));
  arr.push(Value::object());
  arr.push(Value::array());
  v.set("arr", arr);
  for (const std::string& text : {write_compact(v), write_pretty(v)}) {
    auto back = parse_value_text(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, v);
    // 3.0 is written with its ".0"; as a plain 3 it would come back as an unsigned integer.
    EXPECT_TRUE(back->find("whole")->is_f64());
    // Equality cannot see the sign of zero, since -0.0 == 0.0, so it is checked apart.
    EXPECT_TRUE(std::signbit(back->find("f")->as_f64()));
  }
}

template <class F, class Bits>
void expect_round_trip(F value) {
  std::string text;
  if constexpr (sizeof(F) == 8)
    format_f64(value, text);
  else
    format_f32(value, text);
  Reader r(text);
  F back{};
  JsonStatus s;
  if constexpr (sizeof(F) == 8)
    s = r.read_f64(back);
  else
    s = r.read_f32(back);
  ASSERT_TRUE(s) << text;
  ASSERT_TRUE(r.finish()) << text;
  Bits a, b;
  std::memcpy(&a, &value, sizeof a);
  std::memcpy(&b, &back, sizeof b);
  ASSERT_EQ(a, b) << text;
}

TEST(JsonWrite, FloatTextRoundTripsBitExactly) {
  // The fixed seed makes each run test the same numbers, so a failure can be repeated.
  SplitMix64 rng(20240611);
  // Includes both sides of the border between subnormal and normal numbers. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold; the literal is already rounded, and the rounded value is
  // what must survive.
  const double specials64[] = {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308,
                               1.7976931348623157e308, -1.7976931348623157e308, 1e15, 1e16, 1e-5, 1e-6,
                               0.1, 1.0 / 3.0, 9007199254740993.0, 123456789012345678.0};
  for (double d : specials64) expect_round_trip<double, std::uint64_t>(d);
  const float specials32[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 1.1754942e-38f, 1.17549435e-38f, 3.4028235e38f,
                              -3.4028235e38f, 1e12f, 1e13f, 1e-6f, 1e-7f, 0.1f, 16777217.0f};
  for (float f : specials32) expect_round_trip<float, std::uint32_t>(f);
  for (int k = 0; k < 300000; ++k) {
    // Uniform bit patterns cover every exponent, subnormals included.
    std::uint64_t bits = rng.next_u64();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) expect_round_trip<double, std::uint64_t>(d);
    // The upper half of the same random draw serves as a float pattern.
    std::uint32_t b32 = static_cast<std::uint32_t>(bits >> 32);
    float f;
    std::memcpy(&f, &b32, 4);
    if (std::isfinite(f)) expect_round_trip<float, std::uint32_t>(f);
    // Values of ordinary magnitude, where the plain layout applies.
    double u = (rng.next_f64() - 0.5) * std::pow(10.0, static_cast<int>(rng.next_u64() % 30) - 10);
    expect_round_trip<double, std::uint64_t>(u);
    // The power of ten runs from -10 to 19, so the value also fits a float without overflow.
    expect_round_trip<float, std::uint32_t>(static_cast<float>(u));
  }
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

TEST(JsonWrite, FloatFormatIsAParameter) {
  std::string out;
  // The parts are the smallest and the largest exponent written plainly and whether positive
  // exponents get a plus sign. With -4 to 16, 1e16 is now plain, 1e17 comes without the plus and
  // 0.00001 turns into 1e-5.
  Writer w(out, Layout::compact, FloatFormat{-4, 16, false});
  w.begin_array();
  w.f64(1e16);
  w.f64(1e17);
  w.f64(0.0001);
  w.f64(0.00001);
  w.end_array();
  EXPECT_EQ(out, "[10000000000000000.0,1e17,0.0001,1e-5]");
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

// The float text laid out from the standard library's shortest scientific
// digits, by the documented rules: plain decimal for first-digit exponents
// within the format's bounds ("d.0" for whole numbers), otherwise
// "d.ddde[+]x"; negative zero as "-0.0".
template <class F>
std::string reference_float_text(F value, const FloatFormat& format) {
  if (!std::isfinite(value)) return "null";
  // Zero has no leading digit to place, so it is settled before the digits are taken apart. The
  // sign needs signbit, since -0.0 < 0 is false.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  // Splits the text into bare digits and an exponent: 123.456 arrives as 1.23456e+02 and gives the
  // digits 123456 with e = 2. stoi accepts both the plus sign and the leading zero.
  std::size_t e_at = sci.find('e');
  std::string digits = sci.substr(0, e_at);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int e = std::stoi(sci.substr(e_at + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  // Three plain cases. Below one, zeros go in front: 0.00001 has e = -5 and gets four zeros before
  // its 1. A whole number is filled up: 100 has the digit 1 and e = 2, so two zeros and ".0"
  // follow. Otherwise the point goes after e + 1 digits, as in 123 and 456 for 123.456.
  if (e >= format.plain_min_exponent && e <= format.plain_max_exponent) {
    if (e < 0) return sign + "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
    if (n <= e + 1) return sign + digits + std::string(static_cast<std::size_t>(e + 1 - n), '0') + ".0";
    return sign + digits.substr(0, e + 1) + "." + digits.substr(e + 1);
  }
  std::string mantissa = digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "");
  std::string exponent = e < 0 ? "-" + std::to_string(-e) : (format.exponent_plus ? "+" : "") + std::to_string(e);
  return sign + mantissa + "e" + exponent;
}

TEST(JsonWrite, FloatTextMatchesTheStandardShortestDigits) {
  SplitMix64 rng(977);
  // Besides the two standard formats there is one without a plus sign, one with a very wide plain
  // range and one where only exponent 0 is plain.
  const FloatFormat formats[] = {kF64Format, kF32Format, FloatFormat{-4, 16, false}, FloatFormat{-30, 40, true},
                                 FloatFormat{0, 0, false}};
  auto check = [&](double d) {
    for (const FloatFormat& format : formats) {
      std::string got;
      format_f64(d, got, format);
      ASSERT_EQ(got, reference_float_text(d, format)) << fmt::format("{:a}", d);
      float f = static_cast<float>(d);
      // The string is reused for the float text, so the double's text has to go first.
      got.clear();
      format_f32(f, got, format);
      ASSERT_EQ(got, reference_float_text(f, format)) << fmt::format("{:a}", f);
    }
  };
  // Every digit count and every exponent around the layout bounds.
  for (int e = -45; e <= 45; ++e)
    for (double m : {1.0, 1.5, 9.999999999999998, 1.2345678901234567, 3.0, 7.25})
      for (double s : {1.0, -1.0}) check(s * m * std::pow(10.0, e));
  // Yields 1, 17, 177, 1777 and so on, one number for each length from 1 to 17 digits.
  for (std::uint64_t v = 1; v < 100000000000000000ull; v = v * 10 + 7) check(static_cast<double>(v));
  for (int k = 0; k < 200000; ++k) {
    std::uint64_t bits = rng.next_u64();
    double d;
    std::memcpy(&d, &bits, 8);
    // Not filtered for finite values, unlike the round-trip test: NaN and infinity have the
    // expected text "null" here.
    check(d);
    check((rng.next_f64() - 0.5) * std::pow(10.0, static_cast<int>(rng.next_u64() % 40) - 20));
  }
}

// The layout of nested containers, keys and strings of every short length,
// with and without characters to escape, against text built by hand.
TEST(JsonWrite, PrettyAndCompactTextOfDeepNestingAndShortStrings) {
  // Independent copy of the escaping rules for the characters used below. Bytes are taken as
  // unsigned, otherwise those of UTF-8 would be negative and fall under the control characters.
  // Tab, backspace, form feed and carriage return have short forms in the writer but not here, so
  // texts with them would need a new branch.
  auto escaped = [](const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i % 26);
    texts.push_back(plain);
    // Puts the special character first, in the middle and last, for every length up to 40. The
    // empty string has no such place, so n - 1 must not be computed for it, where it would wrap
    // around.
    for (std::size_t at : {std::size_t{0}, n / 2, n > 0 ? n - 1 : 0})
      for (char c : {'"', '\\', '\n', '\x01', '\x1f'})
        if (n > 0) {
          std::string s = plain;
          s[at] = c;
          texts.push_back(s);
        }
  }
  texts.push_back("\xe2\x82\xac/\x7f");
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    const bool pretty = layout == Layout::pretty;
    // Gives the line break and indent that the pretty layout puts before an item at this level;
    // the compact layout gets nothing.
    auto nl = [&](std::size_t level) { return pretty ? "\n" + std::string(2 * level, ' ') : std::string(); };
    std::string out, want;
    Writer w(out, layout);
    // 150 levels: indents past every block size of the writer.
    const std::size_t levels = 150;
    // Each level holds a varying key with a number and then "k", whose value is the next level.
    // The expected text adds the comma right after the number, while the writer can only put it
    // out when the second key arrives; the bytes are the same.
    for (std::size_t level = 0; level < levels; ++level) {
      w.begin_object();
      want += "{";
      w.key(texts[level % texts.size()]);
      want += nl(level + 1) + escaped(texts[level % texts.size()]) + (pretty ? ": " : ":");
      w.u64(level);
      want += std::to_string(level) + ",";
      w.key("k");
      want += nl(level + 1) + "\"k\"" + (pretty ? ": " : ":");
    }
    w.begin_array();
    want += "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      w.string(texts[i]);
      want += (i ? "," : "") + nl(levels + 1) + escaped(texts[i]);
    }
    w.end_array();
    want += nl(levels) + "]";
    // The unsigned counter is tested before it is lowered, so the body runs for 149 down to 0 and
    // stops without wrapping.
    for (std::size_t level = levels; level-- > 0;) {
      w.end_object();
      want += nl(level) + "}";
    }
    EXPECT_EQ(out, want);
    // 150 objects and the array inside them make 151.
    EXPECT_EQ(w.max_depth(), levels + 1);
  }
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

// The temporary is created beside the target under its sibling name plus a
// unique suffix, folders are made only when asked, and what is not a
// regular file is never replaced.
TEST(JsonWrite, AtomicWritesCreateFoldersAndLeaveNothingBehind) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("venlora_atomic_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string nested = (dir / "a" / "b" / "run.ckpt").string();
  // Without the option to make folders the save fails, and it must not leave a half-made path
  // behind.
  ASSERT_FALSE(write_file_atomically(nested, "{}"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  const AtomicWriteOptions make{true, (dir / "a" / "b" / "run.json.part").string()};
  auto s = write_file_atomically(nested, "[1,2]", make);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(read_file(nested), "[1,2]");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "a" / "b")) names.push_back(e.path().filename().string());
  // The finished file is all that remains in the folder; the temporary has been renamed away.
  EXPECT_EQ(names, std::vector<std::string>{"run.ckpt"});
  // A directory at the target is refused and stays a directory.
  fs::create_directories(dir / "taken");
  auto refused = write_file_atomically((dir / "taken").string(), "{}", make);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Is a directory"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  // A link is followed: its target is replaced and the link stays.
  fs::create_symlink(nested, dir / "link");
  ASSERT_TRUE(write_file_atomically((dir / "link").string(), "[3]", AtomicWriteOptions{false, "ignored"}));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(nested), "[3]");
  EXPECT_FALSE(fs::exists("ignored.tmp-" + std::to_string(::getpid()) + "-0"));
  // The unique names never repeat, so a stale or planted file is never reused.
  EXPECT_NE(temporary_sibling_path(nested), temporary_sibling_path(nested));
  fs::remove_all(dir);
}

// The stream is a temporary object, so the file is written and closed by the end of the statement.
void plant_file(const std::filesystem::path& path) { std::ofstream(path, std::ios::binary) << "partial"; }

// A process that no longer runs: a child that has exited and been reaped.
pid_t finished_process_id() {
  const pid_t child = ::fork();
  // _exit leaves the child at once, without running the exit handlers or flushing the output
  // buffers it copied from the test program.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an exited child remains in the process table and its id still counts
  // as in use.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A save removes the temporaries that dead processes left for its own
// prefix, and nothing else: not a live process's, not another prefix's, not
// a name of another form, not what is not a regular file.
TEST(JsonWrite, AtomicWritesRemoveTheTemporariesOfDeadProcesses) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("venlora_stale_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string dead = std::to_string(finished_process_id());
  const std::string self = std::to_string(::getpid()), parent = std::to_string(::getppid());
  const std::vector<std::string> stale{"run.json.part.tmp-" + dead + "-0", "run.json.part.tmp-" + dead + "-17"};
  // Each name misses the pattern of prefix, ".tmp-", process id, dash and number in one respect.
  // The first two belong to running processes, this one and its parent. Then follow a letter after
  // the number, an empty number, a plus sign, process id 0, no number at all, another word for
  // "tmp", another prefix and a prefix that is not at the start.
  const std::vector<std::string> kept{"run.json.part.tmp-" + self + "-900",
                                      "run.json.part.tmp-" + parent + "-3",
                                      "run.json.part.tmp-" + dead + "-0x",
                                      "run.json.part.tmp-" + dead + "-",
                                      "run.json.part.tmp-+" + dead + "-1",
                                      "run.json.part.tmp-0-1",
                                      "run.json.part.tmp-" + dead,
                                      "run.json.part.old-" + dead + "-1",
                                      "run.ckpt.tmp-" + dead + "-0",
                                      "xrun.json.part.tmp-" + dead + "-0"};
  for (const auto& name : stale) plant_file(dir / name);
  for (const auto& name : kept) plant_file(dir / name);
  fs::create_directories(dir / ("run.json.part.tmp-" + dead + "-5"));
  const std::string target = (dir / "run.ckpt").string();
  // The prefix comes from the sibling name and not from the target, which is why the stale
  // run.ckpt.tmp file survives this save.
  ASSERT_TRUE(write_file_atomically(target, "{}", AtomicWriteOptions{false, (dir / "run.json.part").string()}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::vector<std::string> expected = kept;
  expected.push_back("run.ckpt");
  expected.push_back("run.json.part.tmp-" + dead + "-5");
  // Directory entries come in no fixed order, so both lists are sorted before comparing.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // Without a sibling name the prefix is the target's own.
  plant_file(dir / ("run.ckpt.tmp-" + dead + "-1"));
  ASSERT_TRUE(write_file_atomically(target, "[]"));
  EXPECT_FALSE(fs::exists(dir / ("run.ckpt.tmp-" + dead + "-1")));
  // This one was spared by the first save, when the prefix was run.json.part, and goes now that
  // the target's own name is used.
  EXPECT_FALSE(fs::exists(dir / ("run.ckpt.tmp-" + dead + "-0")));
  EXPECT_EQ(read_file(target), "[]");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace venlora::json
