/*
 * Pins the JSON form of the geo records: the exact text they write, the texts they read and the
 * message for each refusal. Records are built directly or by their make functions, written with
 * to_json and compared as text, or read with from_json and written again. Reading happens in two
 * stages, and the tests keep them apart: a malformed text gives a message that starts with
 * "serialization failed", while a well-formed one with bad values gives the plain message of the
 * record's own check. The manifest hash is taken over the written text, so the text checks protect
 * the hash as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geo_core/records/coordinate_matrix.hpp"
#include "geo_core/weights/spatial_weights.hpp"
#include "geo_core/records/split_manifest.hpp"
#include "geo_core/records/time_index.hpp"
#include "test_util.hpp"

namespace vg = venlora::geo_core;
using vg::testing::error_text;

namespace {

// Sends one number through the writer as the x of a single point. x must be finite, since make
// refuses other values and the result is dereferenced. EXPECT is used because ASSERT needs a
// function that returns void.
std::string coordinate_text(double x) {
  auto m = vg::CoordinateMatrix::make({x}, {0.0}, std::nullopt, std::nullopt);
  EXPECT_TRUE(m.has_value());
  return *m->to_json();
}

// Fills the record directly, so an instant reaches to_json without any timestamp text being parsed
// first.
vg::TimeIndex one_instant(vg::Instant t) { return vg::TimeIndex{{t}, std::nullopt, "UTC"}; }

}  // namespace

TEST(SpatialJson, NumberTextsAreTheSystemFloatText) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits are used from 1e-5 up to 1e15, and an exponent at 1e-6 and at 1e16. Whole numbers
  // in plain form keep a ".0", exponent forms without a fraction do not, and negative zero keeps
  // its sign.
  const Case cases[] = {
      {0.1, "0.1"},       {1e-5, "0.00001"}, {1e-6, "1e-6"},          {1e16, "1e+16"},
      {123456789.5, "123456789.5"},          {0.0, "0.0"},            {-0.0, "-0.0"},
      {1.0, "1.0"},       {100.0, "100.0"},  {1e15, "1000000000000000.0"}, {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {-2.5, "-2.5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(coordinate_text(c.value), std::string("{\"x\":[") + c.text + "],\"y\":[0.0],\"crs\":null,\"id_col\":null}")
        << c.text;
}

TEST(SpatialJson, StringsEscapeOnlyQuotesBackslashesAndControls) {
  std::string id = "a\"b\\c/\x01\x1f\b\t\n\f\r\x7f\xc3\xa9";
  vg::PanelIndex panel{{id}, std::nullopt};
  EXPECT_EQ(*panel.to_json(),
            "{\"entity_ids\":[\"a\\\"b\\\\c/\\u0001\\u001f\\b\\t\\n\\f\\r\x7f\xc3\xa9\"],\"time\":null}");
  auto back = vg::PanelIndex::from_json(*panel.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->entity_ids[0], id);
}

TEST(SpatialJson, TimestampsAreWrittenInUtcWithTheFewestFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  // Fraction digits come in groups of three. 1,500 ns does not fit in six digits without losing
  // 500 ns, so nine are written: .000001500. A zero fraction writes neither digits nor a point.
  const Case cases[] = {{0, "2024-03-01T11:00:00Z"},
                        {250'000'000, "2024-03-01T11:00:00.250Z"},
                        {1'000, "2024-03-01T11:00:00.000001Z"},
                        {1, "2024-03-01T11:00:00.000000001Z"},
                        {1'500, "2024-03-01T11:00:00.000001500Z"}};
  for (const auto& c : cases) {
    auto t = venlora::datetime::DateTime::from_parts(2024, 3, 1, 11, 0, 0, c.nanos);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*one_instant(*t).to_json(),
              std::string("{\"timestamps\":[\"") + c.text + "\"],\"frequency\":null,\"timezone\":\"UTC\"}");
  }
}

TEST(SpatialJson, TimestampReadingTakesOffsetsAndRefusesTextsWithout) {
  // The stamp is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  // frequency is left out on purpose and must come back as null below.
  auto read = [](const std::string& stamp) {
    return vg::TimeIndex::from_json("{\"timestamps\":[\"" + stamp + "\"],\"timezone\":\"UTC\"}");
  };
  struct Accepted {
    const char* text;
    const char* written;
  };
  // The offset is taken off to reach UTC: 12:00 at +01:00 becomes 11:00, and 00:30 at -02:30
  // becomes 03:00. A space or a small t may stand for the T.
  const Accepted accepted[] = {
      {"2024-03-01T12:00:00+01:00", "2024-03-01T11:00:00Z"},
      {"2024-03-01 12:00:00Z", "2024-03-01T12:00:00Z"},
      {"2024-03-01t12:00:00.5z", "2024-03-01T12:00:00.500Z"},
      {"2024-03-01T12:00:00UTC", "2024-03-01T12:00:00Z"},
      {"2024-03-01T00:30:00-02:30", "2024-03-01T03:00:00Z"},
  };
  for (const auto& a : accepted) {
    auto index = read(a.text);
    ASSERT_TRUE(index.has_value()) << a.text << ": " << index.error().message();
    EXPECT_EQ(*index->to_json(),
              std::string("{\"timestamps\":[\"") + a.written + "\"],\"frequency\":null,\"timezone\":\"UTC\"}");
  }
  // A date, or a time without an offset, is refused here although TimeIndex::make takes both as
  // UTC. The last text is well formed, but 00:30 at +01:00 falls on the day before year 0000
  // begins.
  for (const char* refused : {"2024-03-01T00:00:00", "2024-03-01", "2024-03-01T25:00:00Z", "yesterday",
                              "0000-01-01T00:30:00+01:00"}) {
    std::string text = error_text(read(refused));
    EXPECT_TRUE(text.starts_with("serialization failed: invalid value: string \"")) << text;
  }
  // A value of the wrong JSON type reads "invalid type", unlike the "invalid value" of a string
  // that holds no timestamp.
  std::string not_string =
      error_text(vg::TimeIndex::from_json("{\"timestamps\":[20240301],\"timezone\":\"UTC\"}"));
  EXPECT_TRUE(not_string.starts_with("serialization failed: invalid type: integer `20240301`, expected an RFC 3339"))
      << not_string;
}


// Every refusal of the reader is a serialization error whose text tells the
// case apart.
TEST(SpatialJson, RefusalKindsAreToldApart) {
  // A valid manifest that the lambdas below alter in one spot. They find the spot by its exact
  // spelling, and if that changes, find returns npos and replace throws, so keep the two in step.
  const std::string manifest =
      "{\"split_id\":\"s\",\"split_kind\":\"k\",\"row_count\":4,\"folds\":[{\"fold_id\":\"0\",\"train_indices\":[0,1],"
      "\"test_indices\":[2,3]}],\"dataset_fingerprint\":\"sha256:x\",\"coordinate_crs_note\":\"c\","
      "\"model_version\":\"m\",\"dependency_versions\":{},\"random_seed\":null}";
  auto with_train = [&](const std::string& train) {
    std::string t = manifest;
    // The first "[0,1]" is the list of train_indices, and 5 is its length.
    t.replace(t.find("[0,1]"), 5, train);
    return vg::SplitManifest::from_json(t);
  };
  struct Case {
    std::string got;
    const char* starts;
  };
  // Names are case-sensitive, so "Timestamps" is skipped as unknown and timestamps is reported
  // missing. A repeated member is refused even when its first value was null. A record may also be
  // an array of its members in order: too few give "invalid length", one too many "trailing
  // characters". Indices must be written as integers, so 3.0 and 1e0 are refused despite their
  // whole values. The cut at 40 characters ends inside the name row_count.
  const Case cases[] = {
      {error_text(vg::TimeIndex::from_json(
           "{\"timestamps\":[],\"frequency\":null,\"frequency\":\"D\",\"timezone\":\"UTC\"}")),
       "serialization failed: duplicate field `frequency`"},
      {error_text(vg::TimeIndex::from_json("{\"Timestamps\":[],\"timezone\":\"UTC\"}")),
       "serialization failed: missing field `timestamps`"},
      {error_text(vg::CoordinateMatrix::from_json("{\"crs\":null}")), "serialization failed: missing field `x`"},
      {error_text(vg::PanelIndex::from_json("[[\"a\",\"b\"]]")),
       "serialization failed: invalid length 1, expected struct PanelIndex with 2 elements"},
      {error_text(vg::PanelIndex::from_json("[[\"a\",\"b\"],null,1]")), "serialization failed: trailing characters"},
      {error_text(vg::PanelIndex::from_json("[[\"a\",\"b\"],null,]")), "serialization failed: trailing comma"},
      {error_text(vg::PanelIndex::from_json("{\"entity_ids\":[\"a\"]} x")), "serialization failed: trailing characters"},
      {error_text(vg::TimeIndex::from_json("null")), "serialization failed: invalid type: null, expected struct TimeIndex"},
      {error_text(vg::SpatialWeights::from_json("3")),
       "serialization failed: invalid type: integer `3`, expected struct SpatialWeights"},
      {error_text(vg::SplitManifest::from_json("\"m\"")),
       "serialization failed: invalid type: string \"m\", expected struct SplitManifest"},
      {error_text(vg::CoordinateMatrix::from_json("[[1],[2],null]")),
       "serialization failed: invalid length 3, expected struct CoordinateMatrix with 4 elements"},
      {error_text(vg::SpatialWeights::from_json("[1,[0,0],[],[],null]")),
       "serialization failed: invalid length 5, expected struct SpatialWeights with 6 elements"},
      {error_text(vg::TimeIndex::from_json("[[]]")),
       "serialization failed: invalid length 1, expected struct TimeIndex with 3 elements"},
      {error_text(with_train("[0,-1]")), "serialization failed: invalid value: integer `-1`"},
      {error_text(with_train("[0,3.0]")), "serialization failed: invalid type: floating point `3.0`"},
      {error_text(with_train("[0,1e0]")), "serialization failed: invalid type: floating point"},
      {error_text(with_train("[0,null]")), "serialization failed: invalid type: null"},
      {error_text(vg::SplitManifest::from_json(manifest.substr(0, 40))), "serialization failed: EOF"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.got.starts_with(c.starts)) << c.got << "\n  expected: " << c.starts;

  // A fold id is strictly a string, also when it holds digits.
  std::string bare = manifest;
  // 13 is the length of the text "fold_id":"0" with its quotes.
  bare.replace(bare.find("\"fold_id\":\"0\""), 13, "\"fold_id\":0");
  EXPECT_TRUE(error_text(vg::SplitManifest::from_json(bare)).starts_with(
      "serialization failed: invalid type: integer `0`, expected a string"));

  // Errors of the reader carry their position.
  EXPECT_TRUE(error_text(vg::TimeIndex::from_json("null")).ends_with("at line 1 column 4"));

  // The largest unsigned integer reads; one more is refused.
  auto rows = [&](const std::string& count) {
    std::string t = manifest;
    t.replace(t.find("\"row_count\":4"), 13, "\"row_count\":" + count);
    return vg::SplitManifest::from_json(t);
  };
  // This is 2^64 - 1. A reader that went through a double would round it to 2^64, so it has to be
  // read as an integer.
  EXPECT_TRUE(rows("18446744073709551615").has_value());
  // 2^64 no longer fits an unsigned 64-bit integer. It is refused as a wrong type, whereas -1
  // above is refused as a wrong value.
  EXPECT_TRUE(error_text(rows("18446744073709551616")).starts_with("serialization failed: invalid type: ")) ;
}

TEST(SpatialJson, UnknownMembersAreSkippedAtAnyDepthAndWhitespaceMayFollow) {
  // The skipped member "more" holds a string with a bracket in it. A skip that counted brackets
  // without regard to strings would end too early there.
  const std::string text =
      "{\"extra\":[{\"a\":[1,{\"b\":[[],{}]}]},null],\"entity_ids\":[\"a\"],\"more\":{\"x\":[true,\"]\"]}}";
  auto panel = vg::PanelIndex::from_json(text + " \n\t\r");
  ASSERT_TRUE(panel.has_value()) << panel.error().message();
  EXPECT_EQ(*panel->to_json(), "{\"entity_ids\":[\"a\"],\"time\":null}");
  EXPECT_EQ(*vg::PanelIndex::from_json("{\"entity_ids\":[\"a\"],\"time\":null}")->to_json(),
            "{\"entity_ids\":[\"a\"],\"time\":null}");
  // The array form carries no names: the ids come first and the time second, and the null must
  // still be given.
  auto array_form = vg::PanelIndex::from_json("[[\"a\",\"b\"],null]");
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->entity_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(array_form->time.has_value());
}

TEST(SpatialJson, ManifestWritesEveryMemberAndSortsDependencies) {
  // The input mixes what the reader allows: members out of order, one fold as an array and one as
  // an object, and the dependency "a" given twice. Unlike a repeated record member, a repeated
  // dependency is no error, and the last value, "1", is kept.
  auto manifest = vg::SplitManifest::from_json(
      "{\"random_seed\":null,\"split_id\":\"s\",\"split_kind\":\"k\",\"row_count\":4,\"folds\":[[\"12\",[0,1],[2]],"
      "{\"test_indices\":[3],\"fold_id\":\"b\",\"train_indices\":[2,1,0]}],\"dataset_fingerprint\":\"sha256:\","
      "\"coordinate_crs_note\":\" c \",\"model_version\":\"m\",\"dependency_versions\":{\"b\":\"2\",\"a\":\"0\","
      "\"a\":\"1\"}}");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  // Members are written in one fixed order whatever the input had. Dependencies are sorted by
  // name, but the indices [2,1,0] stay as received, and an absent seed is written as null.
  const std::string expected =
      "{\"split_id\":\"s\",\"split_kind\":\"k\",\"row_count\":4,\"folds\":[{\"fold_id\":\"12\",\"train_indices\":[0,1],"
      "\"test_indices\":[2]},{\"fold_id\":\"b\",\"train_indices\":[2,1,0],\"test_indices\":[3]}],"
      "\"dataset_fingerprint\":\"sha256:\",\"coordinate_crs_note\":\" c \",\"model_version\":\"m\","
      "\"dependency_versions\":{\"a\":\"1\",\"b\":\"2\"},\"random_seed\":null}";
  EXPECT_EQ(*manifest->to_json(), expected);
  // Written text reads back to the same bytes and the same hash.
  auto again = vg::SplitManifest::from_json(expected);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again->to_json(), expected);
  EXPECT_EQ(*again->hash(), *manifest->hash());
  // The hash covers the written text itself, so a change of member order, spacing or escaping
  // would change the hash of every manifest.
  EXPECT_EQ(*manifest->hash(), "sha256:" + vg::fnv1a_4x64_hex(expected));

  // hash() has already run on the original, so this copy also shows that no earlier result is
  // carried along when fields change.
  vg::SplitManifest seeded = *manifest;
  // The largest seed must be written digit for digit; passing through a double would alter it.
  seeded.random_seed = 18446744073709551615ULL;
  seeded.dependency_versions.clear();
  std::string text = *seeded.to_json();
  EXPECT_TRUE(text.ends_with(",\"dependency_versions\":{},\"random_seed\":18446744073709551615}")) << text;
  EXPECT_NE(*seeded.hash(), *manifest->hash());
}

TEST(SpatialJson, RecordsRoundTrip) {
  auto coords = vg::CoordinateMatrix::make({1, -2.5, 1e300}, {0, 1e-300, 3}, "EPSG:4326", std::nullopt);
  ASSERT_TRUE(coords.has_value());
  EXPECT_EQ(*vg::CoordinateMatrix::from_json(*coords->to_json()), *coords);
  // Integers are accepted for coordinates and written back as floating-point text, and the two
  // members left out come back as null.
  EXPECT_EQ(*vg::CoordinateMatrix::from_json("{\"x\":[1,2],\"y\":[3,4]}")->to_json(),
            "{\"x\":[1.0,2.0],\"y\":[3.0,4.0],\"crs\":null,\"id_col\":null}");

  // Row 1 is empty and row 0 has its columns out of order. The empty and the repeated node id are
  // accepted, unlike an empty entity id in a panel. The round trip must keep all of this as it is.
  auto weights = vg::SpatialWeights::from_csr(3, {0, 2, 2, 3}, {2, 1, 0}, {0.5, 1.0, 0.25},
                                              std::vector<std::string>{"a", "", "a"}, true);
  ASSERT_TRUE(weights.has_value());
  EXPECT_EQ(*weights->to_json(),
            "{\"n_nodes\":3,\"indptr\":[0,2,2,3],\"indices\":[2,1,0],\"data\":[0.5,1.0,0.25],"
            "\"node_ids\":[\"a\",\"\",\"a\"],\"row_normalized\":true}");
  EXPECT_EQ(*vg::SpatialWeights::from_json(*weights->to_json()), *weights);

  auto t1 = venlora::datetime::DateTime::from_parts(2024, 3, 1, 0, 0, 0, 0);
  auto t2 = venlora::datetime::DateTime::from_parts(1999, 12, 31, 23, 59, 59, 999'999'999);
  // The later instant comes first and the zone is not UTC: the times must be written unsorted and
  // unshifted, with the zone kept as a label.
  vg::PanelIndex panel{{"a", "b"}, vg::TimeIndex{{*t1, *t2}, "D", "Europe/Paris"}};
  const std::string text = *panel.to_json();
  EXPECT_EQ(text,
            "{\"entity_ids\":[\"a\",\"b\"],\"time\":{\"timestamps\":[\"2024-03-01T00:00:00Z\","
            "\"1999-12-31T23:59:59.999999999Z\"],\"frequency\":\"D\",\"timezone\":\"Europe/Paris\"}}");
  EXPECT_EQ(*vg::PanelIndex::from_json(text)->to_json(), text);
  EXPECT_EQ(*vg::TimeIndex::from_json(*panel.time->to_json())->to_json(), *panel.time->to_json());
}

TEST(SpatialJson, ReadRecordsPassTheConstructorChecks) {
  struct Case {
    std::string got;
    const char* message;
  };
  // These texts are well formed, so it is the check of the values that refuses them, without the
  // "serialization failed" prefix. For two nodes the valid columns are 0 and 1, so index 2 fails.
  // The manifest lacks random_seed as well, but its empty folds are what gets reported.
  const Case cases[] = {
      {error_text(vg::TimeIndex::from_json("{\"timestamps\":[],\"timezone\":\"UTC\"}")), "timestamps must not be empty"},
      {error_text(vg::PanelIndex::from_json("{\"entity_ids\":[]}")), "entity ids must be non-empty"},
      {error_text(vg::PanelIndex::from_json("{\"entity_ids\":[\"a\",\"\"]}")), "entity ids must be non-empty"},
      {error_text(vg::PanelIndex::from_json(
           "{\"entity_ids\":[\"a\",\"b\"],\"time\":{\"timestamps\":[\"2024-03-01T00:00:00Z\"],\"timezone\":\"UTC\"}}")),
       "time length must match entity ids"},
      {error_text(vg::CoordinateMatrix::from_json("{\"x\":[1,2],\"y\":[1]}")),
       "x and y must have the same positive length"},
      {error_text(vg::SpatialWeights::from_json(
           "{\"n_nodes\":2,\"indptr\":[0,1,1],\"indices\":[2],\"data\":[1],\"row_normalized\":false}")),
       "CSR indices and data must be valid"},
      {error_text(vg::SplitManifest::from_json(
           "{\"split_id\":\"s\",\"split_kind\":\"k\",\"row_count\":4,\"folds\":[],\"dataset_fingerprint\":\"sha256:\","
           "\"coordinate_crs_note\":\"c\",\"model_version\":\"m\",\"dependency_versions\":{}}")),
       "split manifests require ids and at least one fold"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.message);
}
