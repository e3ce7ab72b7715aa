/*
 * Drives the JSON reader over good, broken and random texts and checks values, error descriptions
 * and positions. Most error tests go through one helper that parses a text from memory and then
 * from a file with three buffer sizes, and all four results have to agree. The cancellation test
 * calls the reader directly to count how far it got before stopping. The random tests start from
 * fixed seeds and compare with the standard library's conversion or with the value the text was
 * written from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "support/cancel.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

namespace venlora::json {
namespace {

// The same document on the text path and on the file path, with the
// standard buffer and with a 1-byte and a 3-byte buffer so that every token
// straddles a refill.
std::FILE* temp_file_with(std::string_view text) {
  // The file disappears when it is closed, which is left to the caller.
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // Goes back to the start; C also requires a repositioning or a flush between writing and reading
  // one stream.
  std::rewind(f);
  return f;
}

// Result 0 is the text path; 1, 2 and 3 are the file path with the standard, the 1-byte and the
// 3-byte buffer. Callers print this index when a case fails.
std::vector<JsonResult<Value>> parse_all_paths(std::string_view text) {
  std::vector<JsonResult<Value>> out;
  out.push_back(parse_value_text(text));
  for (std::size_t size : {kFileBufferSize, std::size_t{1}, std::size_t{3}}) {
    std::FILE* f = temp_file_with(text);
    Reader r(f, size);
    Value v;
    JsonStatus s = read_value(r, v);
    // read_value stops after one value, so finish() has to look at the rest: without it "{} x"
    // would pass on the file paths. It is skipped after an error so that the first error is kept.
    if (s) s = r.finish();
    std::fclose(f);
    if (s)
      out.push_back(std::move(v));
    else
      out.push_back(std::unexpected(s.error()));
  }
  return out;
}

// A broken text with the error it must give. Lines count from 1; the column is the number of bytes
// read since the last line feed, so it is 0 for empty input, and also when the offending byte is
// the line feed itself, as in a string broken across lines.
struct Malformed {
  std::string text;
  const char* description;
  std::uint64_t line;
  std::uint64_t column;
};

TEST(JsonReader, MalformedInputsOnTextAndFilePaths) {
  // In the case with 127 brackets after `{"a":`, the object is level 1, so the last bracket opens
  // level 128, at column 5 + 127 = 132. Input that ends too early gets an EOF message, while a
  // wrong byte gets its own: "nul" against "nulx".
  const Malformed cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"\xEF\xBB\xBF{}", "expected value", 1, 1},
      {"{} x", "trailing characters", 1, 4},
      {"{}\n\n  }", "trailing characters", 3, 3},
      {"1 2", "trailing characters", 1, 3},
      {"{},", "trailing characters", 1, 3},
      {"[1,]", "trailing comma", 1, 4},
      {"[1,\r\n]", "trailing comma", 2, 1},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"{1:2}", "key must be a string", 1, 2},
      {"[1,\n2", "EOF while parsing a list", 2, 1},
      {"[", "EOF while parsing a list", 1, 1},
      {"[1,", "EOF while parsing a value", 1, 3},
      {"{\"a\":1", "EOF while parsing an object", 1, 6},
      {"{\"a\"", "EOF while parsing an object", 1, 4},
      {"{\"a\":", "EOF while parsing a value", 1, 5},
      {"\"abc", "EOF while parsing a string", 1, 4},
      {"nul", "EOF while parsing a value", 1, 3},
      {"nulx", "expected ident", 1, 4},
      {"tru e", "expected ident", 1, 4},
      {"x", "expected value", 1, 1},
      {"[1,\n  ]", "trailing comma", 2, 3},
      {"01", "invalid number", 1, 2},
      {"-01", "invalid number", 1, 3},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1.x", "invalid number", 1, 3},
      {"1e", "EOF while parsing a value", 1, 2},
      {"1e+]", "invalid number", 1, 4},
      {"-", "EOF while parsing a value", 1, 1},
      {"-a", "invalid number", 1, 2},
      {"+1", "expected value", 1, 1},
      {"[1e400]", "number out of range", 1, 6},
      {"-1e400", "number out of range", 1, 6},
      {"\"\\x\"", "invalid escape", 1, 3},
      {"\"\\u12G4\"", "invalid escape", 1, 6},
      {"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
      {"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"\xff\"", "invalid unicode code point", 1, 3},
      {"\"\xc0\xaf\"", "invalid unicode code point", 1, 4},
      {"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5},
      {"{\"k\":[1,{\"z\":tru}]}", "expected ident", 1, 17},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded", 1, 128},
      {"{\"a\":" + std::string(127, '['), "recursion limit exceeded", 1, 132},
      {"\n\n   @", "expected value", 3, 4},
  };
  for (const auto& c : cases) {
    auto results = parse_all_paths(c.text);
    for (std::size_t path = 0; path < results.size(); ++path) {
      ASSERT_FALSE(results[path].has_value()) << c.text << " path " << path;
      const JsonError& e = results[path].error();
      EXPECT_EQ(e.description, c.description) << c.text << " path " << path;
      EXPECT_EQ(e.line, c.line) << c.text << " path " << path;
      EXPECT_EQ(e.column, c.column) << c.text << " path " << path;
    }
  }
}

TEST(JsonReader, ErrorDisplay) {
  auto r = parse_value_text("{} x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "trailing characters at line 1 column 4");
  EXPECT_EQ((JsonError{"broken pipe", 0, 0}).message(), "broken pipe");
}

TEST(JsonReader, NestingBudgetAllows127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  for (auto& r : parse_all_paths(ok)) EXPECT_TRUE(r.has_value());
  std::string objects;
  // Objects count against the same budget as arrays: 127 of them pass, and the one wrapped around
  // them further down makes 128.
  for (int k = 0; k < 127; ++k) objects += "{\"a\":";
  objects += "1";
  objects += std::string(127, '}');
  for (auto& r : parse_all_paths(objects)) EXPECT_TRUE(r.has_value());
  std::string deeper = "{\"a\":" + objects + "}";
  for (auto& r : parse_all_paths(deeper)) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, "recursion limit exceeded");
  }
}

TEST(JsonReader, NumbersAreClassified) {
  // Integers stay exact as long as they fit 64 bits. 18446744073709551616 is one more than the
  // unsigned maximum and -9223372036854775809 one less than the signed minimum, so both become
  // doubles. -0 does too, since an integer could not keep its sign. 1e-400 silently becomes zero,
  // unlike 1e400, which is an error.
  auto v = parse_value_text(
      " [0, 18446744073709551615, 18446744073709551616, -1, -0, -9223372036854775808, -9223372036854775809,"
      " 1.0, 1e3, 1E-2, 1e-400, -1e-400, 5e-324] \r\n\t");
  ASSERT_TRUE(v) << v.error().message();
  const Array& a = v->as_array();
  // Ends the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(a.size(), 13u);
  EXPECT_EQ(a[0], Value(std::uint64_t{0}));
  EXPECT_EQ(a[1], Value(std::uint64_t{18446744073709551615ull}));
  EXPECT_TRUE(a[2].is_f64());
  EXPECT_EQ(a[2].as_f64(), 18446744073709551616.0);
  EXPECT_EQ(a[3], Value(std::int64_t{-1}));
  EXPECT_TRUE(a[4].is_f64());
  EXPECT_TRUE(std::signbit(a[4].as_f64()));
  EXPECT_EQ(a[5], Value(std::int64_t{INT64_MIN}));
  EXPECT_TRUE(a[6].is_f64());
  EXPECT_TRUE(a[7].is_f64());
  EXPECT_EQ(a[8].as_f64(), 1000.0);
  EXPECT_EQ(a[9].as_f64(), 0.01);
  EXPECT_EQ(a[10].as_f64(), 0.0);
  EXPECT_TRUE(std::signbit(a[11].as_f64()));
  EXPECT_EQ(a[12].as_f64(), 5e-324);
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse_value_text(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "é€😀"])");
  ASSERT_TRUE(v) << v.error().message();
  const Array& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(a[2].as_string(), a[1].as_string());
}

TEST(JsonReader, ObjectsSortKeysAndKeepTheLastRepeat) {
  auto v = parse_value_text(R"({"b": 1, "a": [true, false, null], "b": 2, "": {}})");
  ASSERT_TRUE(v) << v.error().message();
  // The empty key sorts first, and "b" holds 2, the later of its two values.
  EXPECT_EQ(write_compact(*v), R"({"":{},"a":[true,false,null],"b":2})");
}

// Reads an array of numbers from `text` through the text path (buffer 0) or
// the file path, counting the elements read.
JsonStatus count_numbers(std::string_view text, std::size_t buffer, std::size_t& count) {
  auto read = [&](Reader& r) {
    return r.read_array("a sequence", [&](Reader& rr) {
      double d = 0.0;
      // Counted before the read, so an element whose read fails is included.
      ++count;
      return rr.read_f64(d);
    });
  };
  if (buffer == 0) {
    Reader r(text);
    return read(r);
  }
  std::FILE* f = temp_file_with(text);
  Reader r(f, buffer);
  JsonStatus s = read(r);
  std::fclose(f);
  return s;
}

TEST(JsonReader, AStopRequestEndsAReadAtTheNextCheckPoint) {
  // 12 MiB of four-byte elements: the first check point comes after 4 MiB.
  const std::size_t n = 3 * (kCancelCheckBytes / 4);
  std::string text = "[";
  // The first element has no comma, but "[" makes up for it, so after k elements the reader stands
  // at byte 4k. That lets the bounds below turn count * 4 into a text position, with one element
  // of slack on each side.
  for (std::size_t i = 0; i < n; ++i) text += i ? ",0.5" : "0.5";
  text += "]";
  for (std::size_t buffer : {std::size_t{0}, kFileBufferSize}) {
    SCOPED_TRACE(buffer);
    for (bool request : {false, true}) {
      cancel::Token token;
      // The request is made before reading starts, yet it takes effect no earlier than the first
      // check point.
      if (request) token.request();
      // count_numbers takes no token; the scope is what makes this one visible to the reader,
      // until the end of this turn.
      cancel::Scope scope(token);
      std::size_t count = 0;
      JsonStatus s = count_numbers(text, buffer, count);
      if (!request) {
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(count, n);
        continue;
      }
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().description, "cancelled");
      // Stopped at the first check point, not at the end of the text.
      EXPECT_GE(count * 4, kCancelCheckBytes - 4);
      EXPECT_LE(count * 4, kCancelCheckBytes + 4);
    }
  }
  // The members of an object are check points too.
  std::string object = "{";
  // From i = 1000 on a member takes at least nine bytes, so this many members carry the text past
  // the first check point.
  for (std::size_t i = 0; i < kCancelCheckBytes / 8 + 10; ++i) object += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  object += "}";
  // Parsed without a request first, so the failure below comes from the token and not from the
  // text.
  auto whole = parse_value_text(object);
  ASSERT_TRUE(whole) << whole.error().message();
  cancel::Token token;
  token.request();
  cancel::Scope scope(token);
  auto stopped = parse_value_text(object);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().description, "cancelled");
}

TEST(JsonReader, ReadFailureOfTheFileHasNoPosition) {
  // A stream opened for writing only cannot be read.
  std::FILE* f = std::tmpfile();
  std::FILE* w = std::fopen("/dev/null", "w");
  ASSERT_NE(w, nullptr);
  auto r = read_value_stream(w);
  std::fclose(w);
  std::fclose(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, 0u);
  EXPECT_FALSE(r.error().description.empty());
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

TEST(JsonReader, LargeObjectsSortStablyAndKeepTheLastRepeat) {
  // 60 keys in descending order, each given twice: the second value wins.
  std::string text = "{";
  for (int round = 0; round < 2; ++round)
    for (int k = 59; k >= 0; --k) {
      if (text.size() > 1) text += ",";
      // Adding 100 keeps the keys at three digits, k100 to k159, so their text order is their
      // number order. Key k105 gets 5 in the first round and 1005 in the second. Sorting must not
      // swap equal keys, or the older value could win.
      text += "\"k" + std::to_string(100 + k) + "\":" + std::to_string(round * 1000 + k);
    }
  text += "}";
  auto v = parse_value_text(text);
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 60u);
  for (int k = 0; k < 60; ++k) {
    EXPECT_EQ(o[k].first, "k" + std::to_string(100 + k));
    EXPECT_EQ(o[k].second, Value(1000 + k));
  }
}

}  // namespace
}  // namespace venlora::json

#include <charconv>

#include "support/random.hpp"

namespace venlora::json {
namespace {

TEST(JsonReader, ShortDecimalsConvertExactly) {
  // Literals with few digits and small exponents, in every spelling, against
  // the standard library's correctly rounded conversion.
  SplitMix64 rng(99);
  for (int k = 0; k < 200000; ++k) {
    // The shift is 11 to 60 bits, which leaves mantissas of at most 53 bits down to at most 4.
    std::uint64_t mant = rng.next_u64() >> (11 + rng.next_u64() % 50);
    int point = static_cast<int>(rng.next_u64() % 20);
    int exp = static_cast<int>(rng.next_u64() % 50) - 25;
    std::string digits = std::to_string(mant);
    std::string text = (rng.next_u64() & 1) ? "-" : "";
    // With digits 12345 and point 2 the text is 123.45. Where the point would leave no digit
    // before it, ".0" is appended instead, because JSON does not allow a number to start with a
    // point.
    if (point > 0 && point < static_cast<int>(digits.size()))
      text += digits.substr(0, digits.size() - point) + "." + digits.substr(digits.size() - point);
    else
      text += digits + ".0";
    if (rng.next_u64() & 1) text += "e" + std::to_string(exp);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    Reader r(text);
    // Starts at 1 so that a read that stored nothing would not pass for a zero.
    double got = 1;
    ASSERT_TRUE(r.read_f64(got)) << text;
    // Comparing the bytes tells -0.0 from 0.0, which == does not.
    ASSERT_EQ(std::memcmp(&got, &expected, 8), 0) << text;
  }
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

Value random_value(SplitMix64& rng, int depth) {
  // From depth 5 on just the six plain kinds are drawn, so the recursion ends and documents stay
  // far below the nesting budget.
  std::uint64_t pick = rng.next_u64() % (depth > 4 ? 6 : 8);
  switch (pick) {
    case 0: return Value();
    case 1: return Value((rng.next_u64() & 1) != 0);
    case 2: return Value(rng.next_u64() >> (rng.next_u64() % 64));
    // 24 bits negated, less one: from -1 down to -16777216, so never zero, which the reader takes
    // as an unsigned number.
    case 3: return Value(-static_cast<std::int64_t>(rng.next_u64() >> 40) - 1);
    case 4: return Value((rng.next_f64() - 0.5) * std::pow(10.0, static_cast<int>(rng.next_u64() % 40) - 20));
    case 5: {
      static const char* const kTexts[] = {"", "a", "\xc3\xa9t\xc3\xa9", "q\"\\/\n\t", "\x01\x1f", "\xf0\x9f\x98\x80"};
      return Value(kTexts[rng.next_u64() % 6]);
    }
    case 6: {
      Value a = Value::array();
      for (std::uint64_t k = rng.next_u64() % 5; k > 0; --k) a.push(random_value(rng, depth + 1));
      return a;
    }
    default: {
      Value o = Value::object();
      for (std::uint64_t k = rng.next_u64() % 5; k > 0; --k)
        o.set("k" + std::to_string(rng.next_u64() % 8), random_value(rng, depth + 1));
      return o;
    }
  }
}

TEST(JsonReader, TextAndFilePathsAgreeOnMutatedDocuments) {
  SplitMix64 rng(4242);
  // Mostly bytes that mean something in JSON, so a change tends to hit the grammar. The draws
  // below use sizeof less one to leave out the terminating zero.
  const char kBytes[] = " \t\n\r{}[],:\"\\0123456789.eE+-ntfulsax\x01\xc3";
  for (int doc = 0; doc < 400; ++doc) {
    Value v = random_value(rng, 0);
    std::string text = (doc & 1) ? write_pretty(v) : write_compact(v);
    auto whole = parse_value_text(text);
    ASSERT_TRUE(whole) << text;
    // The unchanged text must give back the value it was written from, in both layouts.
    ASSERT_EQ(*whole, v) << text;
    for (int m = 0; m < 6; ++m) {
      std::string t = text;
      std::size_t at = t.empty() ? 0 : rng.next_u64() % t.size();
      // Each document gets two cuts, two replaced bytes and two inserted ones. A cut at 0 leaves
      // the empty text.
      switch (m % 3) {
        case 0: t.resize(at); break;
        case 1: t[at] = kBytes[rng.next_u64() % (sizeof kBytes - 1)]; break;
        default: t.insert(at, 1, kBytes[rng.next_u64() % (sizeof kBytes - 1)]); break;
      }
      auto results = parse_all_paths(t);
      // The text path is the reference. Nothing is said about whether a changed text is valid,
      // since a replaced digit can leave a good document; the paths just have to agree, down to
      // the position of the error.
      for (std::size_t path = 1; path < results.size(); ++path) {
        ASSERT_EQ(results[path].has_value(), results[0].has_value()) << t;
        if (results[0]) {
          EXPECT_EQ(*results[path], *results[0]) << t;
        } else {
          EXPECT_EQ(results[path].error().description, results[0].error().description) << t;
          EXPECT_EQ(results[path].error().line, results[0].error().line) << t;
          EXPECT_EQ(results[path].error().column, results[0].error().column) << t;
        }
      }
    }
  }
}

}  // namespace
}  // namespace venlora::json
