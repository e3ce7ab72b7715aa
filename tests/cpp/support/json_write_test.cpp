/*
 * Checks JSON output down to the exact character, by two routes. A Value is built as a tree and
 * then written whole by write_compact or write_pretty, with object keys in sorted order. A Writer
 * puts out text as its methods are called and keeps the order of the calls. Number layout is
 * tested separately for double and float, because the two switch to exponents at different sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(JsonWrite, F64TextLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits are used from 1e-5 up to just below 1e16, and an exponent outside that span.
  // Whole numbers in plain digits end in .0 so that they still read as floating point. JSON has no
  // NaN or infinity, so these become null.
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

TEST(JsonWrite, F32TextLayout) {
  struct Case {
    float value;
    const char* text;
  };
  // For float the plain span runs from 1e-6 to 1e12, and 1e13 already takes an exponent. Digits
  // are the shortest that identify the float: widening 0.1f to double first would give
  // 0.10000000149011612.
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
  obj.set("wrmsse", Value(0.7071067811865476));
  obj.set("series", series);
  EXPECT_EQ(write_compact(obj), R"({"series":[2,-3,1.0,null,true,"x"],"wrmsse":0.7071067811865476})");
  // Setting a key again replaces its value. NaN can be stored in the tree and turns into null in
  // the text, which keeps the output valid JSON.
  obj.set("series", Value(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(write_compact(obj), R"({"series":null,"wrmsse":0.7071067811865476})");
  // Byte order: upper case before lower case, "a" before "ab", UTF-8 after ASCII.
  Value keys = Value::object();
  // The bytes must compare as unsigned: 0xc3 taken as a signed char would be negative and sort
  // before B.
  for (const char* k : {"\xc3\xa9", "ab", "a", "B", "b"}) keys.set(k, Value(std::int64_t{1}));
  EXPECT_EQ(write_compact(keys), "{\"B\":1,\"a\":1,\"ab\":1,\"b\":1,\"\xc3\xa9\":1}");
}

TEST(JsonWrite, PrettyLayout) {
  Value inner = Value::array();
  inner.push(Value(1));
  inner.push(Value(2.5));
  Value obj = Value::object();
  obj.set("b", inner);
  // Empty containers stay on one line as {} and [] even in the pretty layout.
  obj.set("a", Value::object());
  obj.set("c", Value::array());
  obj.set("d", Value("t"));
  EXPECT_EQ(write_pretty(obj), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.5\n  ],\n  \"c\": [],\n  \"d\": \"t\"\n}");
  EXPECT_EQ(write_compact(obj), R"({"a":{},"b":[1,2.5],"c":[],"d":"t"})");
  EXPECT_EQ(write_pretty(Value(3)), "3");
}

TEST(JsonWrite, RecordWriterKeepsFieldOrder) {
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    std::string out;
    Writer w(out, layout);
    w.begin_object();
    w.field_string("zeta", "z");
    w.key("alpha");
    w.f64_array(std::vector<double>{1.0, 0.5});
    w.key("node");
    // Each key is followed by one value, here an object that holds another, so every begin_object
    // needs its own end_object before the next key of the outer level.
    w.begin_object();
    w.key("Leaf");
    w.begin_object();
    w.field_f64("value", -1.0);
    w.end_object();
    w.end_object();
    // This is 2^64 - 1. Passing it through a double would round it to 2^64, so it has to be
    // written as an integer.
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
  // Equality looks at the kind of number as well as its value: a signed 5 is kept as unsigned and
  // so equals the unsigned one, while 1.0 and 1 stay different.
  EXPECT_EQ(Value(std::int64_t{5}), Value(std::uint64_t{5}));
  EXPECT_NE(Value(1.0), Value(1));
  Value o = Value::object();
  o.set("k", Value(1));
  // The second set replaces the first even though the type changes, so the object still has one
  // entry.
  o.set("k", Value("two"));
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o.find("k")->as_string(), "two");
  EXPECT_EQ(o.find("missing"), nullptr);
}

}  // namespace
}  // namespace venlora::json
