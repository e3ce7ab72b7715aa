/*
 * Checks how C++ structs described by trait specializations are written as JSON and read back, and
 * pins the exact error texts. RecordTraits, EnumTraits and UnitEnumTraits tie a struct or variant
 * to its JSON names; to_json, parse_json_text, read_json_stream and from_value then work on the
 * type itself. full_probe and kFullCompact hold the same record as a struct and as text, and
 * expect_errors sends a bad input through both the text and the stream reader. Those two report
 * line and column, while the value path, which builds a Value first, reports no position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <unistd.h>

#include "support/json/parallel_write.hpp"
#include "support/json/record.hpp"

// A small record family declared once, with every member kind and presence
// rule, read on the text, file and value paths and written back.
namespace demo {

enum class Color { red, green };

struct Inner {
  std::uint64_t a = 0;
  double b = 0.0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Alternative without data. In JSON it is the bare string "None", and {"None":null} is read as the
// same thing.
struct None : venlora::json::UnitVariant {};
struct Axis {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const Axis&, const Axis&) = default;
};
using Split = std::variant<None, Axis, double>;

// The member initializers matter: when a defaulted JSON member is absent, small stays 7 and color
// stays green, although red is the enumerator with value zero. Changing an initializer here
// changes what the reader yields for short input.
struct Probe {
  double x = 0.0;
  std::uint64_t count = 0;
  std::uint64_t fingerprint = 0;
  std::uint32_t small = 7;
  // Starts as false, but the field table gives this member its own default operation returning
  // true. The two differ on purpose of the check below: an absent "flag" must come out as true.
  bool flag = false;
  std::string name;
  std::vector<double> values;
  std::optional<std::string> label;
  std::pair<std::uint64_t, std::uint64_t> span{0, 0};
  std::array<double, 3> xyz{};
  Inner inner;
  Color color = Color::green;
  Split split;
  std::int8_t sign = 0;
  float ratio = 0.5f;
  // Memberwise comparison, so a probe holding a NaN is not equal to itself. Round-trip checks that
  // use it need finite values.
  friend bool operator==(const Probe&, const Probe&) = default;
};

}  // namespace demo

namespace venlora::json {

// Specializations belong in venlora::json, the namespace of the primary template, even though the
// structs live in demo. The order of the tuple is the order of writing and also the element order
// of the sequence form: [1, 2] reads as a = 1, b = 2.
template <>
struct RecordTraits<demo::Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{required("a", &demo::Inner::a), required("b", &demo::Inner::b)};
};

template <>
struct RecordTraits<demo::Axis> {
  // The qualified name appears in error texts, as in "expected struct variant Split::Axis with 3
  // elements".
  static constexpr std::string_view name = "Split::Axis";
  // Makes the alternative a struct variant: its fields form the body directly and a bare "Axis" is
  // refused with "expected struct variant". Scaled further down has no such flag and is reported
  // as a newtype variant instead.
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("feature", &demo::Axis::feature),
                                            required("threshold", &demo::Axis::threshold),
                                            required("missing_goes_left", &demo::Axis::missing_goes_left)};
};

template <>
struct EnumTraits<demo::Split> {
  // The number beside each name is the index of the alternative in std::variant, so reordering
  // Split means renumbering here. Index 2 is the plain double, which has no type name of its own
  // and is called "Scale" in JSON: Split{2.0} is written as {"Scale":2.0}.
  static constexpr std::string_view name = "Split";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> variants{
      {{"None", 0}, {"Axis", 1}, {"Scale", 2}}};
};

template <>
struct UnitEnumTraits<demo::Color> {
  // Two names lead to the same enumerator, so both "Green" and "green" are read. The
  // unknown-variant message lists all three names in this order, which means that adding or moving
  // an entry changes that text.
  static constexpr std::array<std::pair<std::string_view, demo::Color>, 3> variants{
      {{"Red", demo::Color::red}, {"Green", demo::Color::green}, {"green", demo::Color::green}}};
};

template <>
struct RecordTraits<demo::Probe> {
  using P = demo::Probe;
  static constexpr std::string_view name = "Probe";
  // Field order fixes the written order, the positions of the sequence form and which missing
  // field is reported first. U64Codec on fingerprint shows up in errors as "expected u64", whereas
  // count, the same C++ type without a codec, says "expected usize". The kind of entry decides
  // about absence: label may be missing from an object, yet in a sequence it has to be there,
  // unlike the defaulted fields.
  static constexpr auto fields = std::tuple{
      required("x", &P::x),
      required("count", &P::count),
      defaulted<U64Codec>("fingerprint", &P::fingerprint),
      defaulted("small", &P::small),
      defaulted("flag", &P::flag, [] { return true; }),
      required("name", &P::name),
      defaulted("values", &P::values),
      optional("label", &P::label),
      defaulted("span", &P::span),
      defaulted("xyz", &P::xyz),
      defaulted("inner", &P::inner),
      defaulted("color", &P::color),
      defaulted("split", &P::split),
      defaulted("sign", &P::sign),
      defaulted("ratio", &P::ratio),
  };
};

namespace {

// Gives every member a value other than its default, so that a field dropped on writing or reading
// breaks the equality check. Several values sit on a limit: fingerprint is the largest 64-bit and
// small the largest 32-bit unsigned number, sign is the lowest int8_t, and name holds a quote that
// must be escaped.
demo::Probe full_probe() {
  demo::Probe p;
  p.x = -2.5;
  p.count = 3;
  p.fingerprint = 18446744073709551615ull;
  p.small = 4294967295u;
  p.flag = false;
  p.name = "na\"me";
  p.values = {1.0, 0.1, 1e16};
  p.label = "lbl";
  p.span = {4, 5};
  p.xyz = {1.0, 2.0, 3.0};
  p.inner = {9, 0.25};
  p.color = demo::Color::red;
  p.split = demo::Axis{3, 0.5, true};
  p.sign = -128;
  p.ratio = 0.1f;
  return p;
}

// Has to change together with full_probe. The numbers show the layout rules: 1e16 becomes 1e+16,
// whole doubles keep ".0", and ratio is written from its float digits as 0.1; widened to double
// first it would read 0.10000000149011612.
const char* const kFullCompact =
    R"({"x":-2.5,"count":3,"fingerprint":18446744073709551615,"small":4294967295,"flag":false,"name":"na\"me",)"
    R"("values":[1.0,0.1,1e+16],"label":"lbl","span":[4,5],"xyz":[1.0,2.0,3.0],"inner":{"a":9,"b":0.25},)"
    R"("color":"Red","split":{"Axis":{"feature":3,"threshold":0.5,"missing_goes_left":true}},"sign":-128,"ratio":0.1})";

// Runs the text through the stream reader by way of an anonymous temporary file. The raw FILE*
// overload leaves closing to the caller, hence the fclose after the read.
JsonResult<demo::Probe> read_file_path(std::string_view text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // Writing leaves the position at the end of the file; without going back the reader would meet
  // end of input at once.
  std::rewind(f);
  auto r = read_json_stream<demo::Probe>(f);
  std::fclose(f);
  return r;
}

TEST(JsonRecord, WritesInFieldOrderAndReadsBackOnEveryPath) {
  demo::Probe p = full_probe();
  std::string text = to_json(p);
  EXPECT_EQ(text, kFullCompact);
  auto t = parse_json_text<demo::Probe>(text);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, p);
  // The stream path gets the pretty layout, so one comparison covers both the spread-out text and
  // reading from a file.
  auto pretty = to_json(p, Layout::pretty);
  auto f = read_file_path(pretty);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(*f, p);
  // Third path: the text becomes a generic Value first and the record is then built from that.
  auto v = parse_value_text(text);
  ASSERT_TRUE(v);
  auto fv = from_value<demo::Probe>(*v);
  ASSERT_TRUE(fv) << fv.error().message();
  EXPECT_EQ(*fv, p);
}

TEST(JsonRecord, ObjectFormAnyOrderUnknownMembersSkippedDefaultsApplied) {
  std::string deep = std::string(300, '[') + std::string(300, ']');
  std::string text = R"({"unknown": )" + deep + R"(, "name": "n", "X": 1, "\u0063ount": 2, "unknown": {"a": [1, {"b": null}]},)"
                     R"( "x": 1, "label": null})";
  auto r = parse_json_text<demo::Probe>(text);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->x, 1.0);
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(r->name, "n");
  EXPECT_FALSE(r->label.has_value());
  EXPECT_EQ(r->small, 7u);
  EXPECT_TRUE(r->flag);  // the default operation
  EXPECT_EQ(r->color, demo::Color::green);
  EXPECT_TRUE(std::holds_alternative<demo::None>(r->split));
  auto absent = parse_json_text<demo::Probe>(R"({"x":1,"count":2,"name":"n"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->label.has_value());
  // Held to the budget on request: the 128th level fails where it opens.
  auto counted = parse_json_text<demo::Probe>(text, {.count_skipped_nesting = true});
  // The outer object is level 1. Its prefix takes 12 columns, so the first bracket stands at
  // column 13 and opens level 2; level 128 is the 127th bracket, at 13 + 126 = 139.
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().message(), "recursion limit exceeded at line 1 column 139");
}

TEST(JsonRecord, SequenceForm) {
  // Eight elements fill the first eight fields in table order, up to label. The remaining seven
  // are all defaulted and may be left off, so span stays {0, 0}.
  auto r = parse_json_text<demo::Probe>(R"([1.5, 2, 3, 4, false, "n", [0.5], "l"])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->x, 1.5);
  EXPECT_EQ(r->fingerprint, 3u);
  EXPECT_EQ(r->small, 4u);
  EXPECT_FALSE(r->flag);
  EXPECT_EQ(r->label, std::optional<std::string>("l"));
  EXPECT_EQ(r->span, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  // Inner in sequence form too.
  auto inner = parse_json_text<demo::Inner>("[1, 2]");
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, (demo::Inner{1, 2.0}));
}

// The text is an owning string because many cases are put together at run time from a shared
// beginning.
struct ErrorCase {
  std::string text;
  const char* message;
};

// Demands the same message, position included, from the text and the stream reader. A failed
// ASSERT returns from this helper only: the later cases of the list are skipped while the calling
// test goes on.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto t = parse_json_text<demo::Probe>(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), c.message) << c.text;
    auto f = read_file_path(c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error().message(), c.message) << c.text;
  }
}

TEST(JsonRecord, MemberErrorsWithPositions) {
  // Holds the required members in 28 characters, so whatever is appended starts at column 29. For
  // "fingerprint":-5 the name and colon end at column 42 and the number at 44, the column in the
  // message.
  const std::string base = R"({"x":1,"count":2,"name":"n",)";
  // A wrong scalar is reported at its last character and a wrong container at its opening bracket:
  // in {"x":null} the null ends at column 9, in {"x":[1]} the bracket is column 6. A missing field
  // is reported at the closing brace, and the first one in table order is named. For integers, -0
  // and anything past the 64-bit range, such as 18446744073709551616, count as floating point.
  // "invalid length 5" for [1.5, 2] is the index of name, since the three fields before it are
  // defaulted.
  expect_errors({
      {R"({"x":null})", "invalid type: null, expected f64 at line 1 column 9"},
      {R"({"x":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
      {R"({"x":[1]})", "invalid type: sequence, expected f64 at line 1 column 6"},
      {R"({"x":{}})", "invalid type: map, expected f64 at line 1 column 6"},
      {R"({"x":1e400})", "number out of range at line 1 column 10"},
      {R"({"x":1,"count":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 18"},
      {R"({"x":1,"count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 17"},
      {R"({"x":1,"count":1e3})", "invalid type: floating point `1000.0`, expected usize at line 1 column 18"},
      {R"({"x":1,"count":1.0})", "invalid type: floating point `1.0`, expected usize at line 1 column 18"},
      {R"({"x":1,"count":-0})", "invalid type: floating point `-0.0`, expected usize at line 1 column 17"},
      {R"({"x":1,"count":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 35"},
      {base + R"("fingerprint":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 44"},
      {base + R"("small":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
      {base + R"("sign":128})", "invalid value: integer `128`, expected i8 at line 1 column 38"},
      {base + R"("flag":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 40"},
      {R"({"x":1,"count":2,"name":5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {base + R"("values":null})", "invalid type: null, expected a sequence at line 1 column 41"},
      {base + R"("values":[1,null]})", "invalid type: null, expected f64 at line 1 column 44"},
      {base + R"("values":[1,]})", "trailing comma at line 1 column 41"},
      {base + R"("label":5})", "invalid type: integer `5`, expected a string at line 1 column 37"},
      {base + R"("label":nil})", "expected ident at line 1 column 38"},
      {base + R"("span":[1]})", "invalid length 1, expected a tuple of size 2 at line 1 column 38"},
      {base + R"("span":[1,2,3]})", "trailing characters at line 1 column 41"},
      {base + R"("xyz":[1,2]})", "invalid length 2, expected an array of length 3 at line 1 column 39"},
      {base + R"("inner":"s"})", "invalid type: string \"s\", expected struct Inner at line 1 column 39"},
      {base + R"("inner":[1]})", "invalid length 1, expected struct Inner with 2 elements at line 1 column 39"},
      {base + R"("inner":{"a":1}})", "missing field `b` at line 1 column 43"},
      {base + R"("ratio":1e39})", "number out of range at line 1 column 40"},
      {R"({"x":1})", "missing field `count` at line 1 column 7"},
      {R"({"count":1})", "missing field `x` at line 1 column 11"},
      {R"({"X":1,"count":1,"name":"n"})", "missing field `x` at line 1 column 28"},
      {R"({"x":1,"x" :1})", "duplicate field `x` at line 1 column 12"},
      {R"({"x":null,"x":1})", "invalid type: null, expected f64 at line 1 column 9"},
      {"\"probe\"", "invalid type: string \"probe\", expected struct Probe at line 1 column 7"},
      {"null", "invalid type: null, expected struct Probe at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {base + R"("label":"l"} x)", "trailing characters at line 1 column 42"},
      {"[1.5, 2]", "invalid length 5, expected struct Probe with 15 elements at line 1 column 8"},
      {R"([1.5, 2, 3, 4, false, "n", []])", "invalid length 7, expected struct Probe with 15 elements at line 1 column 30"},
      {R"([1.5, 2, 3, 4, false, "n", [], null, [0,0], [0,0,0], [0,0], "Red", "None", 0, 0.5, 1])",
       "trailing characters at line 1 column 84"},
      {R"([1.5, 2, 3, 4, false, "n", [], null, [0,0], [0,0,0], [0,0], "Red", "None", 0, 0.5,])",
       "trailing comma at line 1 column 83"},
      {R"([1.5 2])", "expected `,` or `]` at line 1 column 6"},
  });
}

TEST(JsonRecord, EnumerationErrors) {
  const std::string base = R"({"x":1,"count":2,"name":"n",)";
  // An enumeration is either a string or an object with exactly one key, so {"Scale":2,"x":1}
  // fails at the comma, column 47. Anything else is "expected value". Variants go by name only:
  // "0" is not taken as an index.
  expect_errors({
      {base + R"("color":"Blue"})", "unknown variant `Blue`, expected one of `Red`, `Green`, `green` at line 1 column 42"},
      {base + R"("color":{"Red":1}})", "invalid type: integer `1`, expected unit at line 1 column 44"},
      {base + R"("color":5})", "expected value at line 1 column 37"},
      {base + R"("color":null})", "expected value at line 1 column 37"},
      {base + R"("color":{}})", "expected value at line 1 column 38"},
      {base + R"("split":"Axis"})", "invalid type: unit variant, expected struct variant at line 1 column 42"},
      {base + R"("split":"Scale"})", "invalid type: unit variant, expected newtype variant at line 1 column 43"},
      {base + R"("split":{"Axis":[3,0.5]}})",
       "invalid length 2, expected struct variant Split::Axis with 3 elements at line 1 column 51"},
      {base + R"("split":{"Axis":[3,0.5,true,1]}})", "trailing characters at line 1 column 57"},
      {base + R"("split":{"Axis":5}})", "invalid type: integer `5`, expected struct variant Split::Axis at line 1 column 45"},
      {base + R"("split":{"Scale":2,"x":1}})", "expected value at line 1 column 47"},
      {base + R"("split":{"0":2}})", "unknown variant `0`, expected one of `None`, `Axis`, `Scale` at line 1 column 40"},
  });
  // Both spellings of a unit variant are accepted, the object with a null body and the bare
  // string.
  for (const char* ok : {R"({"Red":null})", R"("green")"}) {
    auto c = parse_json_text<demo::Color>(ok);
    ASSERT_TRUE(c) << ok;
  }
  // The body of a struct variant may also be a sequence in field order. The value path is stricter
  // and refuses this same input.
  auto s = parse_json_text<demo::Split>(R"({"Axis":[3,0.5,true]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<demo::Axis>(*s), (demo::Axis{3, 0.5, true}));
  auto n = parse_json_text<demo::Split>(R"({"None":null})");
  ASSERT_TRUE(n);
  // Reading accepts the object form, but writing gives the bare string, so such a text does not
  // come back byte for byte.
  EXPECT_EQ(to_json(*n), "\"None\"");
  EXPECT_EQ(to_json(demo::Split{2.0}), R"({"Scale":2.0})");
}

TEST(JsonRecord, NestingBudgetCountsTypedContainers) {
  // Each Inner-in-vector level opens one array; 127 open containers in all are read.
  using Nested = std::vector<std::vector<std::vector<double>>>;
  EXPECT_TRUE(parse_json_text<Nested>("[[[1]]]"));
  // Builds 127 nested empty arrays, the deepest input that is still read. One more fails at the
  // bracket that opens level 128, which in this text is column 128.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_text<Value>(ok));
  auto deep = parse_json_text<Value>(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRecord, ValuePathDifferences) {
  // Uses EXPECT since the ASSERT macros return void and cannot stand in a lambda that returns a
  // result.
  auto from_text = [](std::string_view text) {
    auto v = parse_value_text(text);
    EXPECT_TRUE(v) << text;
    return from_value<demo::Probe>(*v);
  };
  // A repeated key keeps its last value.
  auto dup = from_text(R"({"x":1,"x":2,"count":1,"name":"n"})");
  ASSERT_TRUE(dup);
  // The text and stream readers refuse the same input with "duplicate field"; here the Value has
  // already folded the two members into one.
  EXPECT_EQ(dup->x, 2.0);
  struct Case {
    const char* text;
    const char* message;
  };
  // These inputs differ from the text path in more than the absent position. Extra elements are
  // counted over the whole array, so "span":[1,2,3] is "invalid length 3" and not "trailing
  // characters", and sixteen elements for Probe give length 16. Enumerations name the kind they
  // met, and {"Axis":[3,0.5,true]}, fine as text, is refused.
  const Case cases[] = {
      {R"({"x":1})", "missing field `count`"},
      {R"({"x":null,"count":1,"name":"n"})", "invalid type: null, expected f64"},
      {R"({"x":1,"count":-1,"name":"n"})", "invalid value: integer `-1`, expected usize"},
      {"[1, 2]", "invalid length 5, expected struct Probe with 15 elements"},
      {R"([1.5, 2, 3, 4, false, "n", [], null, [0,0], [0,0,0], [0,0], "Red", "None", 0, 0.5, 1])",
       "invalid length 16, expected fewer elements in array"},
      {R"({"x":1,"count":1,"name":"n","color":{}})", "invalid value: map, expected map with a single key"},
      {R"({"x":1,"count":1,"name":"n","color":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"x":1,"count":1,"name":"n","split":{"Axis":[3,0.5,true]}})", "invalid type: sequence, expected struct variant"},
      {R"({"x":1,"count":1,"name":"n","split":"Axis"})", "invalid type: unit variant, expected struct variant"},
      {"true", "invalid type: boolean `true`, expected struct Probe"},
      {R"({"x":1,"count":1,"name":"n","span":[1]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"x":1,"count":1,"name":"n","span":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"x":1,"count":1,"name":"n","xyz":[1,2,3,4]})", "invalid length 4, expected fewer elements in array"},
      {R"({"x":1,"count":1,"name":"n","color":{"Red":1}})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) {
    auto r = from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    EXPECT_EQ(r.error().line, 0u);
  }
}

TEST(JsonRecord, NonFiniteFloatIsWrittenAsNullAndRefusedOnRead) {
  demo::Probe p = full_probe();
  // JSON has no NaN, so the writer puts null, and a plain double does not accept null on reading.
  // Such a record can be saved but not loaded; NullableF64Codec below is the way to carry NaN
  // through.
  p.values[1] = std::numeric_limits<double>::quiet_NaN();
  std::string text = to_json(p);
  EXPECT_NE(text.find("\"values\":[1.0,null,1e+16]"), std::string::npos);
  auto r = parse_json_text<demo::Probe>(text);
  ASSERT_FALSE(r);
  // description is the bare text; message() adds the position for errors that have one.
  EXPECT_EQ(r.error().description, "invalid type: null, expected f64");
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

TEST(JsonRecord, MapsAreObjectsInKeyOrder) {
  // Keys follow the order of the map, not of their text: 2 comes before 10, although "10" sorts
  // before "2" as a string.
  std::map<std::uint64_t, double> by_horizon{{10, 0.5}, {2, 1.0}};
  std::map<std::string, double> by_block{{"b", 0.25}, {"B", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(to_json(by_horizon), R"({"2":1.0,"10":0.5})");
  EXPECT_EQ(to_json(by_block), R"({"B":null,"b":0.25})");
  EXPECT_EQ(to_json(std::map<std::uint64_t, double>{}), "{}");
  auto back = parse_json_text<std::map<std::uint64_t, double>>(R"({"10":0.5,"2":1})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::map<std::uint64_t, double>{{2, 1.0}, {10, 0.5}}));
  auto bad = parse_json_text<std::map<std::uint64_t, double>>(R"({"x":1})");
  ASSERT_FALSE(bad);
  // Integer keys are parsed out of their quoted names, so a bad one is reported at the end of the
  // key, column 4 here.
  EXPECT_EQ(bad.error().message(), "invalid type: string \"x\", expected an integer map key at line 1 column 4");
}

TEST(JsonRecord, OwnedStreamIsClosedAndRecordConvertsToValue) {
  auto dir = std::filesystem::temp_directory_path();
  // The process id in the name keeps test programs that run at the same time from sharing a file.
  std::string path = (dir / ("venlora_json_stream_" + std::to_string(::getpid()) + ".json")).string();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("{\"a\":1,\"b\":2.5} trailing", f);
    std::fclose(f);
  }
  // The FilePtr overload takes ownership, so there is no fclose here as there is in
  // read_file_path. The record itself is complete and ends at column 15; the error comes from the
  // first character after the space, column 17.
  auto r = read_json_stream<demo::Inner>(FilePtr(std::fopen(path.c_str(), "rb")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "trailing characters at line 1 column 17");
  std::remove(path.c_str());
  demo::Inner inner{7, std::numeric_limits<double>::quiet_NaN()};
  Value v = to_value(inner);
  EXPECT_EQ(write_compact(v), R"({"a":7,"b":null})");
  // The integer keeps its unsigned kind in the Value and does not turn into a floating-point
  // number.
  EXPECT_TRUE(v.find("a")->is_u64());
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

TEST(JsonRecord, HandWrittenReaderWithTheSameRules) {
  // A local struct cannot get a trait specialization, since templates cannot be specialized inside
  // a function. Its shape is therefore handed over at run time.
  struct Cut {
    std::uint64_t feature = 0;
    double threshold = 0.0;
  };
  // Names and presence rules are matched by index, and the read callback receives that same index.
  // The two arrays and the callback must be kept in step.
  static constexpr std::string_view kKeys[] = {"feature", "threshold"};
  static constexpr Presence kPresence[] = {Presence::required, Presence::defaulted};
  const RecordShape shape{"struct Cut", kKeys, kPresence};
  auto read_cut = [&](std::string_view text) -> JsonResult<Cut> {
    Reader r(text);
    Cut cut;
    // read_record does the matching of names, positions and missing members and calls back for the
    // rest: the first lambda reads field i into its place, the second fills in a field that was
    // absent. It ignores its index because threshold is the only defaulted field. VL_CHECK passes
    // a failed status on as the result of read_cut.
    VL_CHECK(read_record(
        r, shape,
        [&](Reader& rr, std::size_t i) { return i == 0 ? rr.read_u64(cut.feature) : rr.read_f64(cut.threshold); },
        [&](std::size_t) { cut.threshold = 0.5; }));
    VL_CHECK(r.finish());
    return cut;
  };
  auto a = read_cut(R"({"feature": 4})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->feature, 4u);
  // 0.5 can only come from the default callback, since the member itself starts at 0.0.
  EXPECT_EQ(a->threshold, 0.5);
  auto b = read_cut("[4, 1]");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->threshold, 1.0);
  auto c = read_cut("[]");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "invalid length 0, expected struct Cut with 2 elements at line 1 column 2");
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

TEST(JsonRecord, SequencesOfBooleansSignedBytesAndNestedLists) {
  // std::vector<bool> hands out proxies instead of bool references, so its elements cannot be read
  // in place like those of other vectors.
  auto flags = parse_json_text<std::vector<bool>>("[true, false, true]");
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(to_json(*flags), "[true,false,true]");
  // std::int8_t is a character type in C++; the values must still be read and written as numbers.
  auto signs = parse_json_text<std::vector<std::int8_t>>("[-1, 0, 1]");
  ASSERT_TRUE(signs);
  EXPECT_EQ(to_json(*signs), "[-1,0,1]");
  auto nested = parse_json_text<std::vector<std::vector<std::uint64_t>>>("[[1, 2], [], [3]]");
  ASSERT_TRUE(nested);
  EXPECT_EQ(to_json(*nested), "[[1,2],[],[3]]");
  auto bad = parse_json_text<std::vector<std::vector<std::uint64_t>>>("[[1], 2]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid type: integer `2`, expected a sequence at line 1 column 7");
  auto v = parse_value_text("[true, 1]");
  ASSERT_TRUE(v);
  auto bad_value = from_value<std::vector<bool>>(*v);
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().message(), "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

struct Target {
  double value = 0.0;
};

}  // namespace

// The unnamed namespace is closed before this point because an explicit specialization has to
// stand in a namespace that encloses the template. It also has to come before the first use of
// RecordTraits<Target>.
template <>
struct RecordTraits<Target> {
  static constexpr std::string_view name = "Target";
  // NullableF64Codec maps null to NaN in both directions. Other wrong kinds are still refused with
  // the usual "expected f64".
  static constexpr auto fields = std::tuple{required<NullableF64Codec>("value", &Target::value)};
};

namespace {

TEST(JsonRecord, NullableFloatKeepsNaNAndWriterReportsDepth) {
  Target t{std::numeric_limits<double>::quiet_NaN()};
  std::string text = to_json(t);
  EXPECT_EQ(text, R"({"value":null})");
  auto back = parse_json_text<Target>(text);
  ASSERT_TRUE(back);
  // NaN compares unequal to everything, itself included, so the check needs isnan.
  EXPECT_TRUE(std::isnan(back->value));
  auto wrong = parse_json_text<Target>(R"({"value":"x"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().description, "invalid type: string \"x\", expected f64");
  auto one = parse_json_text<Target>("[]");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().description, "invalid length 0, expected struct Target with 1 element");

  // The writer sets no limit of its own at 128 levels and only reports the depth it reached. The
  // reader stops at 127, so this text can be written but not read back; max_depth() lets a caller
  // notice that.
  std::string out;
  Writer w(out);
  for (int k = 0; k < 128; ++k) w.begin_array();
  for (int k = 0; k < 128; ++k) w.end_array();
  EXPECT_EQ(w.max_depth(), 128u);
  EXPECT_FALSE(parse_value_text(out));
}

}  // namespace
}  // namespace venlora::json

// An owner that lists an embedded record's members among its own, leaves
// empty members out, reads null as a default, and holds a variant whose
// alternatives are an empty unit and a record carried as a newtype body.
namespace venlora::json {
namespace {

struct Growth {
  std::uint64_t depth = 4;
  double gain = 0.0;
};
// An empty struct serves as a unit alternative even without the UnitVariant base that None has.
struct Unit {};
struct Scaled {
  double factor = 1.0;
};
using Mode = std::variant<Unit, Scaled>;
struct Inner2 {
  std::string name;
};
// In JSON the members of growth stand directly between rounds and groups, so no "growth" key
// exists in the text.
struct Owner {
  std::uint64_t rounds = 0;
  Growth growth;
  std::vector<std::uint64_t> groups;
  Inner2 inner;
  Mode kind;
};

}  // namespace

template <>
struct RecordTraits<Growth> {
  static constexpr std::string_view name = "Growth";
  static constexpr auto fields = std::tuple{required("depth", &Growth::depth), defaulted("gain", &Growth::gain)};
};
template <>
struct RecordTraits<Scaled> {
  static constexpr std::string_view name = "Scaled";
  static constexpr auto fields = std::tuple{required("factor", &Scaled::factor)};
};
// As with Split, the numbers are indices into the variant and must follow the order of its
// alternatives.
template <>
struct EnumTraits<Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 2> variants{{{"Unit", 0}, {"Scaled", 1}}};
};
template <>
struct RecordTraits<Inner2> {
  static constexpr std::string_view name = "Inner2";
  static constexpr auto fields = std::tuple{required("name", &Inner2::name)};
};
template <>
struct RecordTraits<Owner> {
  static constexpr std::string_view name = "Owner";
  // Joins the tables to 1 + 2 + 3 = 6 fields, with depth at index 1 and gain at index 2. The
  // flattened entries keep their own presence rules: depth stays required and is reported as if it
  // were a member of Owner. defaulted_omitted leaves groups out of the text when it is empty, and
  // NullAsDefaultCodec lets inner be null as well as absent.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{required("rounds", &Owner::rounds)}, flatten(&Owner::growth, RecordTraits<Growth>::fields),
      std::tuple{defaulted_omitted("groups", &Owner::groups),
                 defaulted<NullAsDefaultCodec<Inner2>>("inner", &Owner::inner), required("kind", &Owner::kind)});
};

namespace {

TEST(JsonRecord, FlattenedOmittedNullDefaultAndNewtypeRecordMembers) {
  // groups is empty here, so no "groups" key is expected in the text; once filled below, it
  // appears between gain and inner.
  Owner o{3, Growth{5, 0.25}, {}, Inner2{"a"}, Mode{Scaled{2.0}}};
  EXPECT_EQ(to_json(o), R"({"rounds":3,"depth":5,"gain":0.25,"inner":{"name":"a"},"kind":{"Scaled":{"factor":2.0}}})");
  o.groups = {1, 2};
  o.kind = Unit{};
  const std::string text = to_json(o);
  EXPECT_EQ(text, R"({"rounds":3,"depth":5,"gain":0.25,"groups":[1,2],"inner":{"name":"a"},"kind":"Unit"})");
  // One loop body checks the text path and the value path, which is possible since both yield the
  // same result type.
  for (auto back : {parse_json_text<Owner>(text), from_value<Owner>(*parse_value_text(text))}) {
    ASSERT_TRUE(back);
    EXPECT_EQ(back->growth.depth, 5u);
    EXPECT_EQ(back->growth.gain, 0.25);
    EXPECT_EQ(back->groups, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(std::holds_alternative<Unit>(back->kind));
  }
  // Combines an absent gain and groups, a null inner and a newtype record body in sequence form,
  // where [4] fills factor.
  auto nulled = parse_json_text<Owner>(R"({"rounds":1,"depth":2,"inner":null,"kind":{"Scaled":[4]}})");
  ASSERT_TRUE(nulled);
  EXPECT_EQ(nulled->inner.name, "");
  EXPECT_EQ(std::get<Scaled>(nulled->kind).factor, 4.0);

  struct Case {
    const char* text;
    const char* message;
  };
  // For [1,2] the elements are rounds and depth. The next three fields are defaulted, so the first
  // one that may not be missing is kind at index 5, which gives "invalid length 5".
  for (const Case& c : {
           Case{R"({"rounds":1,"kind":"Unit"})", "missing field `depth` at line 1 column 26"},
           // Defaulted members may be left off the end; the first other one may not.
           Case{R"([1,2])", "invalid length 5, expected struct Owner with 6 elements at line 1 column 5"},
           Case{R"({"rounds":1,"depth":2,"kind":"Scaled"})",
                "invalid type: unit variant, expected newtype variant at line 1 column 37"},
           Case{R"({"rounds":1,"depth":2,"kind":{)", "EOF while parsing an object at line 1 column 30"},
       }) {
    auto r = parse_json_text<Owner>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace venlora::json

namespace venlora::json {
namespace {

// Sequences written on the worker pool give the sequential writer's bytes:
// every batch boundary, both layouts, nested sequences, inside an object,
// into a text and through a file sink.
TEST(JsonRecord, ParallelSequenceWritesTheSequentialBytes) {
  using Rounds = std::vector<std::vector<demo::Probe>>;
  // The sizes cover an empty list, tiny lists and both sides of 64. The number of rounds follows
  // from n % 7 plus 60: none for 0, 61 for 1 and 64 for 200. Rounds hold at most three probes,
  // except with n = 200, where each holds all 200.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64},
                        std::size_t{65}, std::size_t{200}}) {
    std::vector<demo::Probe> probes(n, full_probe());
    for (std::size_t i = 0; i < n; ++i) {
      // Makes neighbouring elements differ in value and in text length, with 0 to 4 values and a
      // label that is missing from every third one. Batches joined in the wrong order would then
      // show up as different bytes.
      probes[i].x = 0.1 * static_cast<double>(i) - 3.0;
      probes[i].values.assign(i % 5, 1.0 / static_cast<double>(i + 1));
      if (i % 3 == 0) probes[i].label.reset();
    }
    // With 200 probes a round's text outgrows the file sink's chunk, which
    // then writes it from where it lies.
    Rounds rounds(n % 7 + (n ? 60 : 0), probes.size() > 3 && n != 200
                                            ? std::vector<demo::Probe>(probes.begin(), probes.begin() + 3)
                                            : probes);
    for (Layout layout : {Layout::compact, Layout::pretty}) {
      // Writes one and the same document either way, so the flag changes nothing but the codec.
      // The sequences lie inside an object, which makes the parallel codec start at a depth above
      // zero and get commas and indents right.
      auto document = [&](Writer& w, bool parallel) {
        w.begin_object();
        w.key("probes");
        if (parallel)
          ParallelVecCodec<demo::Probe>::write(w, probes);
        else
          VecCodec<demo::Probe>::write(w, probes);
        w.key("rounds");
        if (parallel)
          ParallelVecCodec<std::vector<demo::Probe>>::write(w, rounds);
        else
          Codec<Rounds>::write(w, rounds);
        w.end_object();
      };
      std::string sequential, parallel;
      Writer ws(sequential, layout), wp(parallel, layout);
      document(ws, false);
      document(wp, true);
      ASSERT_EQ(parallel, sequential) << n;
      // Nesting inside the elements has to count in the main writer too, and every container must
      // be closed again at the end.
      EXPECT_EQ(wp.max_depth(), ws.max_depth());
      EXPECT_EQ(wp.depth(), 0u);

      std::FILE* f = std::tmpfile();
      ASSERT_NE(f, nullptr);
      // The braces below end the writer before finish() is called on its sink, so that nothing
      // more is written once the result is taken.
      FileSink sink(f);
      {
        Writer w(sink, layout);
        document(w, true);
      }
      ASSERT_TRUE(sink.finish());
      // After writing, the file position equals the number of bytes, which gives the buffer its
      // size. It must be taken before rewind.
      std::string back(static_cast<std::size_t>(std::ftell(f)), '\0');
      std::rewind(f);
      ASSERT_EQ(std::fread(back.data(), 1, back.size(), f), back.size());
      std::fclose(f);
      EXPECT_EQ(back, sequential) << n;
    }
    // The parallel codec reads like the sequential one.
    auto text = to_json(probes);
    Reader r(text);
    std::vector<demo::Probe> again;
    ASSERT_TRUE((ParallelVecCodec<demo::Probe>::read(r, again)));
    EXPECT_EQ(again.size(), probes.size());
  }
}

}  // namespace
}  // namespace venlora::json
