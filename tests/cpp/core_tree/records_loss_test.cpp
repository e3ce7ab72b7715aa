/*
 * Pins the JSON form of the loss, splitter and leaf predictor settings: what their codecs write,
 * which spellings they take back, and the exact error text for damaged input. The small writers at
 * the top turn a value into text, and the tests compare that text with literals or feed it back
 * through three routes: a reader over a string, a reader over a file, and a conversion from an
 * already parsed value. The first two are held to the same messages, with line and column, while
 * the value route has messages of its own that carry no position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/loss/loss_json.hpp"
#include "core/tree/config_json.hpp"
#include "support/json/record.hpp"
#include "records_test_util.hpp"

namespace venlora::core {
namespace {

using records_test::error_of;
using records_test::read_file;
using records_test::read_text;
using records_test::read_value;
using records_test::write_with;

// The inner braces in calls such as loss_text({L2Loss{}}) build a LossConfig around one variant
// alternative, so a test can name the alternative alone.
std::string loss_text(const LossConfig& l, json::Layout layout = json::Layout::compact) {
  return write_with([&](json::Writer& w) { json::Codec<LossConfig>::write(w, l); }, layout);
}
std::string splitter_text(const SplitterKind& k, json::Layout layout = json::Layout::compact) {
  return write_with([&](json::Writer& w) { json::Codec<SplitterKind>::write(w, k); }, layout);
}

// Variants without settings are written as a bare string, those with settings as an object whose
// single key is the variant name. The literals fix names, member order and number style, so a
// change to them is a change of the stored format.
TEST(RecordsLoss, GoldenTexts) {
  EXPECT_EQ(loss_text({L2Loss{}}), R"("L2")");
  EXPECT_EQ(loss_text({L1Loss{}}), R"("L1")");
  EXPECT_EQ(loss_text({HuberLossConfig{1.5}}), R"({"Huber":{"delta":1.5}})");
  // A whole number keeps its fraction, 1.0 and not 1, because the member is floating point; the
  // integer bins below is written as plain 64.
  EXPECT_EQ(loss_text({LogL2LossConfig{1.0}}), R"({"LogL2":{"offset":1.0}})");
  EXPECT_EQ(loss_text({QuantileLossConfig{0.9}}), R"({"Quantile":{"alpha":0.9}})");
  // JSON has no NaN, so the writer puts null. The reader refuses null for a number, as the damaged
  // cases show for offset, so such a config can be written but not read back.
  EXPECT_EQ(loss_text({HuberLossConfig{std::nan("")}}), R"({"Huber":{"delta":null}})");
  EXPECT_EQ(loss_text({HuberLossConfig{1.5}}, json::Layout::pretty), "{\n  \"Huber\": {\n    \"delta\": 1.5\n  }\n}");
  EXPECT_EQ(splitter_text({AutoSplitter{}}), R"("Auto")");
  EXPECT_EQ(splitter_text({AxisSplitter{}}), R"("Axis")");
  EXPECT_EQ(splitter_text({AxisHistogramSplitter{64}}), R"({"AxisHistogram":{"bins":64}})");
  EXPECT_EQ(splitter_text({Diagonal2DSplitter{}}), R"("Diagonal2D")");
  EXPECT_EQ(splitter_text({Gaussian2DSplitter{}}), R"("Gaussian2D")");
  EXPECT_EQ(splitter_text({PeriodicSplitter{24.0}}), R"({"Periodic":{"period":24.0}})");
  EXPECT_EQ(splitter_text({SparseSetSplitter{}}), R"("SparseSet")");
  EXPECT_EQ(splitter_text({PeriodicSplitter{0.5}}, json::Layout::pretty),
            "{\n  \"Periodic\": {\n    \"period\": 0.5\n  }\n}");
  // An enum value is a single string, so the pretty layout adds no line breaks or indentation to
  // it.
  EXPECT_EQ(write_with([](json::Writer& w) { json::Codec<LeafPredictorKind>::write(w, LeafPredictorKind::Constant); }, json::Layout::pretty),
            R"("Constant")");
  EXPECT_EQ(write_with([](json::Writer& w) { json::Codec<LeafPredictorKind>::write(w, LeafPredictorKind::Linear); }, json::Layout::compact),
            R"("Linear")");
}

// Compares the compact texts and the variant index, not the members. Two NaN settings would count
// as equal, since both are written as null, and a member the writer left out would go unnoticed;
// the golden texts cover that side.
bool same(const LossConfig& a, const LossConfig& b) { return loss_text(a) == loss_text(b) && a.value.index() == b.value.index(); }

TEST(RecordsLoss, RoundTripsOnEveryPath) {
  // Only finite settings belong in this list, because a NaN becomes null and would fail to read.
  const std::vector<LossConfig> losses = {{L2Loss{}}, {L1Loss{}}, {HuberLossConfig{0.75}}, {LogL2LossConfig{3.5}},
                                          {QuantileLossConfig{1e-7}}};
  for (const auto& loss : losses) {
    for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
      std::string text = loss_text(loss, layout);
      // from_value works on a parsed value instead of a reader, so it needs its own run over each
      // text.
      auto t = read_text<LossConfig>(text, json::Codec<LossConfig>::read);
      auto f = read_file<LossConfig>(text, json::Codec<LossConfig>::read);
      auto v = read_value<LossConfig>(text, json::Codec<LossConfig>::from_value);
      // ASSERT ends the test on a failed read, because the next line dereferences all three
      // results.
      ASSERT_TRUE(t && f && v) << text << error_of(t) << error_of(f) << error_of(v);
      EXPECT_TRUE(same(*t, loss) && same(*f, loss) && same(*v, loss)) << text;
    }
  }
  // Zero bins is a legal value for the codec, which refuses a negative count but sets no higher
  // minimum.
  const std::vector<SplitterKind> splitters = {{AutoSplitter{}},       {AxisSplitter{}},       {AxisHistogramSplitter{0}},
                                               {Diagonal2DSplitter{}}, {Gaussian2DSplitter{}}, {PeriodicSplitter{7.25}},
                                               {SparseSetSplitter{}}};
  for (const auto& k : splitters) {
    for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
      std::string text = splitter_text(k, layout);
      auto t = read_text<SplitterKind>(text, json::Codec<SplitterKind>::read);
      auto f = read_file<SplitterKind>(text, json::Codec<SplitterKind>::read);
      auto v = read_value<SplitterKind>(text, json::Codec<SplitterKind>::from_value);
      ASSERT_TRUE(t && f && v) << text << error_of(t) << error_of(f) << error_of(v);
      // The list holds pointers, so the three results share one loop without being copied. Index
      // and text are compared apart, so a failure shows which of them differs.
      for (const auto* back : {&*t, &*f, &*v}) {
        EXPECT_EQ(back->value.index(), k.value.index());
        EXPECT_EQ(splitter_text(*back), splitter_text(k));
      }
    }
  }
  for (auto kind : {LeafPredictorKind::Constant, LeafPredictorKind::Linear}) {
    std::string text = write_with([&](json::Writer& w) { json::Codec<LeafPredictorKind>::write(w, kind); }, json::Layout::compact);
    EXPECT_EQ(*read_text<LeafPredictorKind>(text, json::Codec<LeafPredictorKind>::read), kind);
    EXPECT_EQ(*read_file<LeafPredictorKind>(text, json::Codec<LeafPredictorKind>::read), kind);
    EXPECT_EQ(*read_value<LeafPredictorKind>(text, json::Codec<LeafPredictorKind>::from_value), kind);
  }
}

// Each text differs from what the writer produces yet must be accepted, and it comes out again in
// the written form. A missing offset is filled with 1.0, for the empty object as for the empty
// array, while delta and alpha have no default and fail in the damaged cases.
TEST(RecordsLoss, AcceptedForms) {
  struct Case {
    std::string_view text;
    std::string_view written;  // the value written back
  };
  // Unknown members are dropped: Huber with delta 2 and alpha 5 comes back as delta 2.0 alone,
  // although alpha is a member of Quantile.
  for (const Case& c : std::vector<Case>{{R"({"L2":null})", R"("L2")"},
                                         {R"({"LogL2":{}})", R"({"LogL2":{"offset":1.0}})"},
                                         {R"({"LogL2":[]})", R"({"LogL2":{"offset":1.0}})"},
                                         {R"({"LogL2":{"offset":2}})", R"({"LogL2":{"offset":2.0}})"},
                                         {R"({"Huber":{"delta":2,"alpha":5}})", R"({"Huber":{"delta":2.0}})"},
                                         {R"({"Huber":[1.5]})", R"({"Huber":{"delta":1.5}})"},
                                         {R"( { "Quantile" : { "alpha" : 0.25 } } )", R"({"Quantile":{"alpha":0.25}})"}}) {
    auto t = read_text<LossConfig>(c.text, json::Codec<LossConfig>::read);
    ASSERT_TRUE(t) << c.text << error_of(t);
    EXPECT_EQ(loss_text(*t), c.written);
    // The wrapped records take the array form on the value path too.
    auto v = read_value<LossConfig>(c.text, json::Codec<LossConfig>::from_value);
    ASSERT_TRUE(v) << c.text << error_of(v);
    EXPECT_EQ(loss_text(*v), c.written);
  }
  for (std::string_view t : {R"({"Diagonal2D":null})", R"("Diagonal2D")"})
    EXPECT_TRUE(std::holds_alternative<Diagonal2DSplitter>(read_text<SplitterKind>(t, json::Codec<SplitterKind>::read)->value));
  // A one-element array may replace the settings object, but for this variant on the text path
  // only. The damaged cases pin that the value path refuses the same text, unlike Huber above,
  // which takes an array on both.
  auto hist = read_text<SplitterKind>(R"({"AxisHistogram":[64]})", json::Codec<SplitterKind>::read);
  ASSERT_TRUE(hist);
  EXPECT_EQ(std::get<AxisHistogramSplitter>(hist->value).bins, 64u);
  auto period = read_value<SplitterKind>(R"({"Periodic":{"period":24}})", json::Codec<SplitterKind>::from_value);
  ASSERT_TRUE(period);
  EXPECT_EQ(std::get<PeriodicSplitter>(period->value).period, 24.0);
}

using records_test::Damaged;

// Columns count from 1 and name the character at which reading stopped. For {"Huber":{}} the
// closing brace in column 11 ends the search for delta. For {"Huber":[1,2]} the first element is
// taken, and the extra 2 in column 13 is reported as trailing characters. Empty input gives column
// 0.
TEST(RecordsLoss, DamagedInputsFailWithExactMessages) {
  const std::vector<Damaged> loss_cases = {
      {R"({"L2":0})", "invalid type: integer `0`, expected unit at line 1 column 7", "invalid type: integer `0`, expected unit"},
      {R"({"L2":{}})", "invalid type: map, expected unit at line 1 column 7", "invalid type: map, expected unit"},
      {R"({"Huber":{}})", "missing field `delta` at line 1 column 11", "missing field `delta`"},
      {R"({"Quantile":{}})", "missing field `alpha` at line 1 column 14", "missing field `alpha`"},
      {R"({"Huber":[]})", "invalid length 0, expected struct HuberLossConfig with 1 element at line 1 column 11",
       "invalid length 0, expected struct HuberLossConfig with 1 element"},
      {R"({"Quantile":[]})", "invalid length 0, expected struct QuantileLossConfig with 1 element at line 1 column 14",
       "invalid length 0, expected struct QuantileLossConfig with 1 element"},
      {R"({"Huber":[1,2]})", "trailing characters at line 1 column 13", "invalid length 2, expected fewer elements in array"},
      {R"({"Huber":{"delta":1,"delta":2}})", "duplicate field `delta` at line 1 column 28", ""},
      {R"({"LogL2":{"offset":null}})", "invalid type: null, expected f64 at line 1 column 23", "invalid type: null, expected f64"},
      {R"({"Huber":"x"})", "invalid type: string \"x\", expected struct HuberLossConfig at line 1 column 12",
       "invalid type: string \"x\", expected struct HuberLossConfig"},
      {R"("Huber")", "invalid type: unit variant, expected newtype variant at line 1 column 7",
       "invalid type: unit variant, expected newtype variant"},
      {R"("l2")", "unknown variant `l2`, expected one of `L2`, `L1`, `Huber`, `LogL2`, `Quantile` at line 1 column 4", ""},
      {R"("huber")", "unknown variant `huber`, expected one of `L2`, `L1`, `Huber`, `LogL2`, `Quantile` at line 1 column 7", ""},
      {"0", "expected value at line 1 column 1", "invalid type: integer `0`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"L2":null,"L1":null})", "expected value at line 1 column 11", "invalid value: map, expected map with a single key"},
      {R"({"L2":null)", "EOF while parsing an object at line 1 column 10", ""},
      {R"({"L2")", "EOF while parsing an object at line 1 column 5", ""},
      {"", "EOF while parsing a value at line 1 column 0", ""},
      {R"({3:null})", "key must be a string at line 1 column 2", ""},
      {R"({"Huber" {"delta":1}})", "expected `:` at line 1 column 10", ""},
  };
  for (const auto& c : loss_cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(error_of(read_text<LossConfig>(c.text, json::Codec<LossConfig>::read)), c.text_error);
    EXPECT_EQ(error_of(read_file<LossConfig>(c.text, json::Codec<LossConfig>::read)), c.text_error);
    // An empty value_error means the value path is not checked for that text. Some of these texts
    // have no parsed value at all, such as the object cut off after null.
    if (!c.value_error.empty()) {
      EXPECT_EQ(error_of(read_value<LossConfig>(c.text, json::Codec<LossConfig>::from_value)), c.value_error);
    }
  }
  // The bins value 18446744073709551616 is 2 to the power 64, one more than 64 bits can hold, so
  // it is taken as floating point and the message shows 1.8446744073709552e+19. A negative count
  // stays an integer and fails on its value, not its type.
  const std::vector<Damaged> splitter_cases = {
      {R"("AxisHistogram")", "invalid type: unit variant, expected struct variant at line 1 column 15",
       "invalid type: unit variant, expected struct variant"},
      {R"({"AxisHistogram":{"bins":64.5}})", "invalid type: floating point `64.5`, expected usize at line 1 column 29",
       "invalid type: floating point `64.5`, expected usize"},
      {R"({"AxisHistogram":{"bins":-1}})", "invalid value: integer `-1`, expected usize at line 1 column 27",
       "invalid value: integer `-1`, expected usize"},
      {R"({"AxisHistogram":{"bins":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 45",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
      {R"({"AxisHistogram":[64]})", "", "invalid type: sequence, expected struct variant"},
      {R"({"AxisHistogram":[]})",
       "invalid length 0, expected struct variant SplitterKind::AxisHistogram with 1 element at line 1 column 19",
       "invalid type: sequence, expected struct variant"},
      {R"({"Periodic":{}})", "missing field `period` at line 1 column 14", "missing field `period`"},
      {R"({"Periodic":[]})", "invalid length 0, expected struct variant SplitterKind::Periodic with 1 element at line 1 column 14",
       "invalid type: sequence, expected struct variant"},
      {R"({"Periodic":true})", "invalid type: boolean `true`, expected struct variant SplitterKind::Periodic at line 1 column 16",
       "invalid type: boolean `true`, expected struct variant"},
      {R"("axis")",
       "unknown variant `axis`, expected one of `Auto`, `Axis`, `AxisHistogram`, `Diagonal2D`, `Gaussian2D`, `Periodic`, "
       "`SparseSet` at line 1 column 6",
       "unknown variant `axis`, expected one of `Auto`, `Axis`, `AxisHistogram`, `Diagonal2D`, `Gaussian2D`, `Periodic`, "
       "`SparseSet`"},
      {"2", "expected value at line 1 column 1", "invalid type: integer `2`, expected string or map"},
  };
  for (const auto& c : splitter_cases) {
    SCOPED_TRACE(std::string(c.text));
    auto t = read_text<SplitterKind>(c.text, json::Codec<SplitterKind>::read);
    // Here an empty text_error is a demand: the text path must accept the input. AxisHistogram
    // with [64] is that case, taken from text and refused from a value.
    if (c.text_error.empty()) {
      EXPECT_TRUE(t) << error_of(t);
    } else {
      EXPECT_EQ(error_of(t), c.text_error);
      EXPECT_EQ(error_of(read_file<SplitterKind>(c.text, json::Codec<SplitterKind>::read)), c.text_error);
    }
    // Unlike in the loss loop, this comparison has no guard, so a new case needs its value message
    // filled in.
    EXPECT_EQ(error_of(read_value<SplitterKind>(c.text, json::Codec<SplitterKind>::from_value)), c.value_error);
  }
  // With two variants the message joins the names with "or"; the longer lists above use "one of".
  EXPECT_EQ(error_of(read_text<LeafPredictorKind>(R"("constant")", json::Codec<LeafPredictorKind>::read)),
            "unknown variant `constant`, expected `Constant` or `Linear` at line 1 column 10");
  EXPECT_EQ(error_of(read_value<LeafPredictorKind>(R"({"Linear":false})", json::Codec<LeafPredictorKind>::from_value)),
            "invalid type: boolean `false`, expected unit");
}

}  // namespace
}  // namespace venlora::core
