/*
 * Pins the JSON form of backend selections, dispatch reports and workload decisions, down to key
 * order, spacing and error wording. A selection is written through text_of in either layout and
 * comes back by three routes: the read_text and read_file helpers with the codec's read, and
 * read_value with its from_value. The first two must agree on results and on messages that carry a
 * line and column, while the value route has messages without a position. Reports and decisions
 * are checked in the writing direction only, against whole expected strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "records_test_util.hpp"
#include "accelerator/routing/backend_json.hpp"
#include "support/json/record.hpp"

namespace venlora::accelerator {
namespace {

using records_test::error_of;
using records_test::read_file;
using records_test::read_text;
using records_test::read_value;
using records_test::write_with;

std::string text_of(const BackendSelection& s, json::Layout layout) {
  return write_with([&](json::Writer& w) { json::Codec<BackendSelection>::write(w, s); }, layout);
}

TEST(RecordsBackend, GoldenTexts) {
  EXPECT_EQ(text_of({"auto", "cpu", {"cpu", "webgpu"}}, json::Layout::compact),
            R"({"requested":"auto","selected":"cpu","available":["cpu","webgpu"]})");
  // An empty list stays on one line as [] even in the pretty layout; only a list with entries is
  // broken up, one entry per line.
  EXPECT_EQ(text_of({"auto", "cpu", {}}, json::Layout::pretty),
            "{\n"
            "  \"requested\": \"auto\",\n"
            "  \"selected\": \"cpu\",\n"
            "  \"available\": []\n"
            "}");
  EXPECT_EQ(text_of({"webgpu", "webgpu", {"cpu", "webgpu"}}, json::Layout::pretty),
            "{\n"
            "  \"requested\": \"webgpu\",\n"
            "  \"selected\": \"webgpu\",\n"
            "  \"available\": [\n"
            "    \"cpu\",\n"
            "    \"webgpu\"\n"
            "  ]\n"
            "}");
  // An empty optional is written as a bare null, not as an object with empty fields.
  EXPECT_EQ(write_with([](json::Writer& w) { json::Codec<std::optional<BackendSelection>>::write(w, std::nullopt); }, json::Layout::compact), "null");
}

TEST(RecordsBackend, RoundTripsOnEveryPath) {
  // The second selection names backends that its own empty list does not hold, and "CPU" keeps its
  // capitals: the codec carries names as plain strings and neither checks nor normalises them.
  const std::vector<BackendSelection> selections = {{"auto", "cpu", {"cpu"}}, {"CPU", "nothing", {}},
                                                    {"directml", "directml", {"cpu", "directml", "webgpu"}}};
  for (const auto& s : selections) {
    for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
      std::string text = text_of(s, layout);
      EXPECT_EQ(*read_text<BackendSelection>(text, json::Codec<BackendSelection>::read), s);
      EXPECT_EQ(*read_file<BackendSelection>(text, json::Codec<BackendSelection>::read), s);
      EXPECT_EQ(*read_value<BackendSelection>(text, json::Codec<BackendSelection>::from_value), s);
    }
  }
  const BackendSelection expected{"auto", "cpu", {"cpu", "webgpu"}};
  // Two other accepted shapes. An array gives the fields by position, in the order requested,
  // selected, available. An object may order its keys freely, and an unknown key such as "extra"
  // is skipped together with its nested value.
  for (std::string_view text : {R"(["auto","cpu",["cpu","webgpu"]])",
                                R"({"selected":"cpu","available":["cpu","webgpu"],"requested":"auto","extra":{"x":[1,2]}})"}) {
    EXPECT_EQ(*json::parse_json_text<BackendSelection>(text), expected);
    EXPECT_EQ(*read_value<BackendSelection>(text, json::Codec<BackendSelection>::from_value), expected);
  }
  // Starts out filled, so that the check after the read proves null clears an earlier value
  // instead of leaving it in place.
  std::optional<BackendSelection> out = expected;
  json::Reader r(" null ");
  ASSERT_TRUE(json::Codec<std::optional<BackendSelection>>::read(r, out));
  EXPECT_FALSE(out);
  ASSERT_TRUE(json::Codec<std::optional<BackendSelection>>::from_value(json::Value(), out));
  EXPECT_FALSE(out);
}

using records_test::Damaged;

TEST(RecordsBackend, DamagedInputsFailWithExactMessages) {
  // Columns count from 1 and show where reading stopped. A missing field is reported at the
  // closing brace, as in column 37 of the 37-character first text, and a wrong type at the last
  // character of the offending token, so null in columns 47 to 50 gives 50. With four array
  // elements the two routes differ: the text reader stops at the surplus 1 in column 18, while the
  // value route knows the whole length and reports 4.
  const std::vector<Damaged> cases = {
      {R"({"requested":"auto","selected":"cpu"})", "missing field `available` at line 1 column 37", "missing field `available`"},
      {R"({})", "missing field `requested` at line 1 column 2", "missing field `requested`"},
      {R"(["auto","cpu"])", "invalid length 2, expected struct BackendSelection with 3 elements at line 1 column 14",
       "invalid length 2, expected struct BackendSelection with 3 elements"},
      {R"(["auto","cpu",[],1])", "trailing characters at line 1 column 18", "invalid length 4, expected fewer elements in array"},
      {R"({"available":[],"available":[]})", "duplicate field `available` at line 1 column 28", ""},
      {R"({"requested":1,"selected":"cpu","available":[]})", "invalid type: integer `1`, expected a string at line 1 column 14",
       "invalid type: integer `1`, expected a string"},
      {R"({"requested":"a","selected":"cpu","available":null})",
       "invalid type: null, expected a sequence at line 1 column 50", "invalid type: null, expected a sequence"},
      {R"({"requested":"a","selected":"cpu","available":["cpu",false]})",
       "invalid type: boolean `false`, expected a string at line 1 column 58", "invalid type: boolean `false`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct BackendSelection at line 1 column 4",
       "invalid type: boolean `true`, expected struct BackendSelection"},
      {R"({"requested":"a")", "EOF while parsing an object at line 1 column 16", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(error_of(read_text<BackendSelection>(c.text, json::Codec<BackendSelection>::read)), c.text_error);
    EXPECT_EQ(error_of(read_file<BackendSelection>(c.text, json::Codec<BackendSelection>::read)), c.text_error);
    // An empty value_error leaves the value route out of the case. The truncated object at the end
    // of the table, for example, never becomes a complete value that from_value could be given.
    if (!c.value_error.empty()) {
      EXPECT_EQ(error_of(read_value<BackendSelection>(c.text, json::Codec<BackendSelection>::from_value)), c.value_error);
    }
  }
  // Both texts begin like null, so the optional reader is already committed to that word: "nil"
  // fails at its second letter, and "nul" runs out of input after its third.
  for (auto [text, message] : {std::pair{"nil", "expected ident at line 1 column 2"},
                               std::pair{"nul", "EOF while parsing a value at line 1 column 3"}}) {
    std::optional<BackendSelection> out;
    json::Reader r(text);
    EXPECT_EQ(error_of(json::Codec<std::optional<BackendSelection>>::read(r, out)), message);
  }
}

}  // namespace
}  // namespace venlora::accelerator

namespace venlora::accelerator {
namespace {

TEST(RecordsBackend, ReportTexts) {
  // The empty optional at the end leaves no key at all in the report's text, unlike the empty
  // fallback_reason of a WorkloadDecision further down, which is written as null. The whole number
  // 12.0 keeps its fraction.
  DispatchReport report{"cpu", "cpu", "vector_add_f32", 4, 12.0, 12.0, 0.0031, false, std::nullopt};
  EXPECT_EQ(json::to_json(report),
            R"({"requested":"cpu","selected":"cpu","operation":"vector_add_f32","len":4,"checksum":12.0,)"
            R"("expected_checksum":12.0,"elapsed_ms":0.0031,"accelerated":false})");
  report.len = 4096;
  // JSON has no NaN, so the checksum is expected as null while its key stays in place.
  report.checksum = std::nan("");
  EXPECT_EQ(json::to_json(report),
            R"({"requested":"cpu","selected":"cpu","operation":"vector_add_f32","len":4096,"checksum":null,)"
            R"("expected_checksum":12.0,"elapsed_ms":0.0031,"accelerated":false})");
  // Filled in by hand and not through WorkloadDecision::make, so the test depends on the codec
  // alone: the reason must come out word for word as stored.
  WorkloadDecision fallback{"webgpu", "webgpu", "cpu", "dense", 100, 16384, false,
                            std::string("workload size 100 is below the accelerated dispatch threshold 16384")};
  EXPECT_EQ(json::to_json(fallback),
            R"({"requested":"webgpu","selected":"webgpu","executed":"cpu","operation":"dense","workload_size":100,)"
            R"("minimum_accelerated_size":16384,"accelerated":false,)"
            R"("fallback_reason":"workload size 100 is below the accelerated dispatch threshold 16384"})");
  WorkloadDecision cpu{"auto", "cpu", "cpu", "vector_dispatch", 5, 1, false, std::nullopt};
  EXPECT_EQ(json::to_json(cpu),
            R"({"requested":"auto","selected":"cpu","executed":"cpu","operation":"vector_dispatch","workload_size":5,)"
            R"("minimum_accelerated_size":1,"accelerated":false,"fallback_reason":null})");
  // The same decision as above in the pretty layout, where the null fallback_reason again keeps
  // its line.
  EXPECT_EQ(write_with([&](json::Writer& w) { json::Codec<WorkloadDecision>::write(w, cpu); }, json::Layout::pretty),
            "{\n  \"requested\": \"auto\",\n  \"selected\": \"cpu\",\n  \"executed\": \"cpu\",\n"
            "  \"operation\": \"vector_dispatch\",\n  \"workload_size\": 5,\n  \"minimum_accelerated_size\": 1,\n"
            "  \"accelerated\": false,\n  \"fallback_reason\": null\n}");
}

}  // namespace
}  // namespace venlora::accelerator
