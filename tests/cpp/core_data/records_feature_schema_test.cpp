/*
 * Pins the JSON form of FeatureSchema: the exact text written, the forms accepted on reading and
 * the message for each damaged input. Most inputs go through several readers: JSON text, a file,
 * and an already parsed json::Value. The text and file readers must agree down to the line and
 * column, while the Value reader has no position to report and words some faults differently.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/feature_schema_json.hpp"
#include "support/json/record.hpp"
#include "records_test_util.hpp"

namespace venlora::core {
namespace {

using records_test::error_of;
using records_test::read_file;
using records_test::read_text;
using records_test::read_value;
using records_test::write_with;

// Covers all six kinds, so that a round trip exercises each one. The quotes in one name force the
// writer to escape and the readers to undo it.
FeatureSchema sample() {
  return FeatureSchema{{"lat", "lon", "hour", "tags", "kind \"q\"", "rank", "x"},
                       {{SpatialKind{}}, {SpatialKind{}}, {PeriodicKind{24}}, {SparseSetKind{}}, {CategoricalKind{}},
                        {OrdinalKind{}}, {NumericKind{}}}};
}

TEST(RecordsFeatureSchema, GoldenTexts) {
  FeatureSchema s{{"a", "b", "c"}, {{NumericKind{}}, {PeriodicKind{24}}, {SparseSetKind{}}}};
  // A kind without data is written as a bare string, and Periodic as an object with the kind as
  // its single key. Names come before kinds.
  EXPECT_EQ(feature_schema_compact_json(s), R"({"names":["a","b","c"],"kinds":["Numeric",{"Periodic":{"period":24}},"SparseSet"]})");
  // Empty lists are still written out, not left off.
  EXPECT_EQ(feature_schema_compact_json(FeatureSchema{}), R"({"names":[],"kinds":[]})");
  FeatureSchema p{{"t"}, {{PeriodicKind{7}}}};
  // The pretty layout indents by two spaces per level and puts a space after each colon.
  EXPECT_EQ(write_with([&](json::Writer& w) { json::Codec<FeatureSchema>::write(w, p); }, json::Layout::pretty),
            "{\n"
            "  \"names\": [\n"
            "    \"t\"\n"
            "  ],\n"
            "  \"kinds\": [\n"
            "    {\n"
            "      \"Periodic\": {\n"
            "        \"period\": 7\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(RecordsFeatureSchema, RoundTripsOnEveryPath) {
  const FeatureSchema s = sample();
  for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
    std::string text = write_with([&](json::Writer& w) { json::Codec<FeatureSchema>::write(w, s); }, layout);
    // The same text goes through the text, file and Value readers in turn, and each must give back
    // equal names and kinds.
    for (const auto& back : {read_text<FeatureSchema>(text, json::Codec<FeatureSchema>::read),
                             read_file<FeatureSchema>(text, json::Codec<FeatureSchema>::read),
                             read_value<FeatureSchema>(text, json::Codec<FeatureSchema>::from_value)}) {
      ASSERT_TRUE(back) << error_of(back);
      EXPECT_EQ(back->names, s.names);
      EXPECT_EQ(back->kinds, s.kinds);
    }
  }
  {
    // Reads the file through the typed stream entry point, without passing a codec function. The
    // temporary file lives until the end of this block, which covers the read.
    records_test::TempFile tmp(feature_schema_compact_json(s));
    auto f = json::read_json_stream<FeatureSchema>(tmp.file);
    ASSERT_TRUE(f) << error_of(f);
    EXPECT_EQ(f->kinds, s.kinds);
  }
}

TEST(RecordsFeatureSchema, AcceptedForms) {
  struct Case {
    std::string_view text;
    std::vector<std::string> names;
    std::vector<FeatureKind> kinds;
  };
  // Either field may be absent and then stays empty. The array form is positional, names first.
  // Unknown members are skipped at any depth, including "unit" inside Periodic, and a kind without
  // data may also be written as an object holding null. Reading doesn't compare the two lengths or
  // reject a period of 0; attaching the schema to a dataset does.
  const std::vector<Case> cases = {
      {"{}", {}, {}},
      {"[]", {}, {}},
      {R"([["a"]])", {"a"}, {}},
      {R"({"names":["a"]})", {"a"}, {}},
      {R"({"x":{"y":[1,[2,{"z":null}]]},"kinds":["Numeric",{"Ordinal":null},{"Periodic":{"period":7,"unit":"d"}}],"names":[]})",
       {},
       {{NumericKind{}}, {OrdinalKind{}}, {PeriodicKind{7}}}},
      {R"({"kinds":[{"Periodic":{"period":0}}]})", {}, {{PeriodicKind{0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto t = parse_feature_schema_text(c.text);
    ASSERT_TRUE(t) << error_of(t);
    EXPECT_EQ(t->names, c.names);
    EXPECT_EQ(t->kinds, c.kinds);
    // The same forms must hold when the text is first parsed into a json::Value.
    auto v = read_value<FeatureSchema>(c.text, json::Codec<FeatureSchema>::from_value);
    ASSERT_TRUE(v) << error_of(v);
    EXPECT_EQ(v->kinds, c.kinds);
  }
  // The one-element array form of the period: text and file paths only.
  auto arr = parse_feature_schema_text(R"({"kinds":[{"Periodic":[24]}]})");
  ASSERT_TRUE(arr) << error_of(arr);
  EXPECT_EQ(arr->kinds[0], FeatureKind{PeriodicKind{24}});
  // The Value reader takes only the object form of Periodic, so the array that the text reader has
  // just accepted is a type error here.
  EXPECT_EQ(error_of(read_value<FeatureSchema>(R"({"kinds":[{"Periodic":[24]}]})", json::Codec<FeatureSchema>::from_value)),
            "invalid type: sequence, expected struct variant");
  // The optional member form.
  std::optional<FeatureSchema> out = FeatureSchema{};
  // The optional starts out filled, so the check that follows proves that null clears it and
  // doesn't just leave it alone.
  json::Reader r("null");
  ASSERT_TRUE(json::Codec<std::optional<FeatureSchema>>::read(r, out));
  EXPECT_FALSE(out);
  // An empty object gives a schema that is present but empty, which stays distinct from null.
  ASSERT_TRUE(json::Codec<std::optional<FeatureSchema>>::from_value(json::Value(json::Value::object()), out));
  EXPECT_TRUE(out && out->empty());
}

using records_test::Damaged;

TEST(RecordsFeatureSchema, DamagedInputsFailWithExactMessages) {
  constexpr std::string_view kNames =
      "expected one of `Numeric`, `Spatial`, `Categorical`, `Ordinal`, `Periodic`, `SparseSet`";
  // Only the Value reader's message is built here; the text case below spells out the same list
  // with its position added.
  const std::string unknown = "unknown variant `numeric`, " + std::string(kNames);
  // Each entry holds the input, the error from the text and file readers, and the error from the
  // Value reader. Columns count from 1. In {"names":[],"names":[]} column 20 is the colon after
  // the second key, so a duplicate is reported before its value is read. For a wrong number the
  // column is that of its last digit: 4294967296, one more than a u32 holds, fills columns 33 to
  // 42. The last entry shows that only the newline starts a new line.
  const std::vector<Damaged> cases = {
      {"5", "invalid type: integer `5`, expected struct FeatureSchema at line 1 column 1",
       "invalid type: integer `5`, expected struct FeatureSchema"},
      {R"({"names":[],"names":[]})", "duplicate field `names` at line 1 column 20", ""},
      {R"({"kinds":[],"kinds":[]})", "duplicate field `kinds` at line 1 column 20", ""},
      {R"([[],[],[]])", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array"},
      {R"({"names":null})", "invalid type: null, expected a sequence at line 1 column 13", "invalid type: null, expected a sequence"},
      {R"({"names":[1]})", "invalid type: integer `1`, expected a string at line 1 column 11",
       "invalid type: integer `1`, expected a string"},
      {R"({"kinds":["Periodic"]})", "invalid type: unit variant, expected struct variant at line 1 column 20",
       "invalid type: unit variant, expected struct variant"},
      {R"({"kinds":[{"Periodic":{}}]})", "missing field `period` at line 1 column 24", "missing field `period`"},
      {R"({"kinds":[{"Periodic":{"period":1,"period":2}}]})", "duplicate field `period` at line 1 column 43", ""},
      {R"({"kinds":[{"Periodic":[]}]})",
       "invalid length 0, expected struct variant FeatureKind::Periodic with 1 element at line 1 column 24", ""},
      {R"({"kinds":[{"Periodic":{"period":7.5}}]})", "invalid type: floating point `7.5`, expected u32 at line 1 column 35",
       "invalid type: floating point `7.5`, expected u32"},
      {R"({"kinds":[{"Periodic":{"period":4294967296}}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 42", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kinds":[{"Periodic":{"period":-1}}]})", "invalid value: integer `-1`, expected u32 at line 1 column 34",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kinds":["numeric"]})",
       "unknown variant `numeric`, expected one of `Numeric`, `Spatial`, `Categorical`, `Ordinal`, `Periodic`, "
       "`SparseSet` at line 1 column 19",
       unknown},
      {R"({"kinds":[{"Numeric":1}]})", "invalid type: integer `1`, expected unit at line 1 column 22",
       "invalid type: integer `1`, expected unit"},
      {R"({"kinds":[null]})", "expected value at line 1 column 11", "invalid type: null, expected string or map"},
      {R"({"kinds":[7]})", "expected value at line 1 column 11", "invalid type: integer `7`, expected string or map"},
      {R"({"kinds":[{}]})", "expected value at line 1 column 12", "invalid value: map, expected map with a single key"},
      {R"({"kinds":[{"Numeric":null,"Spatial":null}]})", "expected value at line 1 column 26",
       "invalid value: map, expected map with a single key"},
      {R"({"kinds":[{"Numeric":null)", "EOF while parsing an object at line 1 column 25", ""},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", ""},
      {"{} \t\r\n x", "trailing characters at line 2 column 2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // The file reader must give the same message and position as the text reader.
    EXPECT_EQ(error_of(parse_feature_schema_text(c.text)), c.text_error);
    EXPECT_EQ(error_of(read_file<FeatureSchema>(c.text, json::Codec<FeatureSchema>::read)), c.text_error);
    // An empty value_error marks an input that is not tried on the Value reader.
    if (!c.value_error.empty()) {
      EXPECT_EQ(error_of(read_value<FeatureSchema>(c.text, json::Codec<FeatureSchema>::from_value)), c.value_error);
    }
  }
  // White space after the document is fine; only other characters count as trailing.
  EXPECT_TRUE(parse_feature_schema_text("{} \t\r\n "));
}

}  // namespace
}  // namespace venlora::core
