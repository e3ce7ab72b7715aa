/*
 * Checks how the network config records are written as JSON, read back and validated. Reading and
 * validation are separate steps: the parser refuses wrong types and missing fields, while
 * check_config refuses values out of range, so a lookback of 0 parses and fails only afterwards.
 * Parser messages for the configs are compared in full, down to the column, which ties the tests
 * to the order in which fields are read. Backends are fixed or devices removed where the result
 * would otherwise depend on the machine.
 */
#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "geo_st/networks/configs_json.hpp"
#include "network_fixtures.hpp"
#include "support/json/record.hpp"

using namespace venlora;
using namespace venlora::geo_st;

namespace {

template <class T>
std::string read_error(std::string_view text) {
  // An empty result means the text was read, which lets the same comparison cover refusals and
  // accepted text.
  auto r = json::parse_json_text<T>(text);
  return r ? "" : r.error().message();
}

using network_fixtures::kCpu;

}  // namespace

TEST(ConfigRecords, CompactTextsWithDefaults) {
  DcrnnConfig d;
  // The default selection would depend on the machine, so a fixed one is set before the text is
  // compared.
  d.backend = kCpu;
  EXPECT_EQ(json::to_json(d),
            R"({"diffusion_steps":2,"hidden_size":8,"epochs":160,"learning_rate":0.03,"teacher_forcing_start":1.0,)"
            R"("teacher_forcing_end":0.2,"ridge":0.0001,"backend":{"requested":"cpu","selected":"cpu","available":["cpu"]}})");
  GraphWaveNetConfig g;
  g.backend = kCpu;
  EXPECT_EQ(json::to_json(g),
            R"({"lookback":8,"dilation_depth":3,"hidden_size":8,"epochs":120,"learning_rate":0.02,"ridge":0.0001,)"
            R"("backend":{"requested":"cpu","selected":"cpu","available":["cpu"]}})");
  STAEformerConfig s;
  s.backend = kCpu;
  EXPECT_EQ(json::to_json(s),
            R"({"lookback":8,"attention_heads":4,"hidden_size":8,"epochs":120,"learning_rate":0.02,"ridge":0.0001,)"
            R"("backend":{"requested":"cpu","selected":"cpu","available":["cpu"]}})");
  // The default ridge is 1e-6 here and is written with an exponent, while the 0.0001 of the other
  // records is written out.
  DelayAwareGraphConfig p;
  p.backend = kCpu;
  EXPECT_EQ(json::to_json(p),
            R"({"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":{"requested":"cpu","selected":"cpu","available":["cpu"]}})");
}

TEST(ConfigRecords, AbsentBackendIsTheReadingMachinesDefault) {
  // Declared before any text is parsed: without devices the automatic choice comes out as cpu.
  venlora::testing::NoDevices none;
  const char* object =
      R"({"diffusion_steps":2,"hidden_size":8,"epochs":160,"learning_rate":0.03,"teacher_forcing_start":1.0,)"
      R"("teacher_forcing_end":0.2,"ridge":0.0001})";
  auto d = json::parse_json_text<DcrnnConfig>(object);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->backend, (ComputeBackendSelection{"auto", "cpu", {"cpu"}}));
  // Seven elements for eight fields: backend is the last one, so an array may leave it off just as
  // an object may.
  auto a = json::parse_json_text<DcrnnConfig>("[2,8,160,0.03,1.0,0.2,0.0001]");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->backend.requested, "auto");
  auto lookback0 = json::parse_json_text<GraphWaveNetConfig>(
      R"({"lookback":0,"dilation_depth":3,"hidden_size":8,"epochs":120,"learning_rate":0.02,"ridge":0.0001})");
  ASSERT_TRUE(lookback0.has_value());
  EXPECT_EQ(check_config(*lookback0).error().message(),
            "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive");
}

TEST(ConfigRecords, Refusals) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* message;
  };
  // Errors come in reading order. A wrong type is reported where it stands, before the end of the
  // object where missing fields are noticed: a null edge_delay_prior wins over the missing
  // backend. Six elements are too few for DcrnnConfig, since only the backend may be absent,
  // whereas DelayAwareGraphConfig requires its backend in both forms. Names are case-sensitive, so
  // Ridge is an unknown member and ridge is still missing.
  const Case cases[] = {
      {read_error<DcrnnConfig>, "[2,8,160,0.03,1.0,0.2]",
       "invalid length 6, expected struct DcrnnConfig with 8 elements at line 1 column 22"},
      {read_error<DcrnnConfig>,
       R"({"diffusion_steps":2,"hidden_size":8,"epochs":160,"learning_rate":0.03,"teacher_forcing_start":1.0,"teacher_forcing_end":0.2})",
       "missing field `ridge` at line 1 column 125"},
      {read_error<DcrnnConfig>, R"({"diffusion_steps":2,"hidden_size":8,"epochs":160.0})",
       "invalid type: floating point `160.0`, expected usize at line 1 column 51"},
      {read_error<DelayAwareGraphConfig>, R"({"horizon":1,"edge_delay_prior":[],"ridge":1e-6})",
       "missing field `backend` at line 1 column 48"},
      {read_error<DelayAwareGraphConfig>, R"({"horizon":1,"edge_delay_prior":null,"ridge":1e-6})",
       "invalid type: null, expected a sequence at line 1 column 36"},
      {read_error<DelayAwareGraphConfig>, R"([1,[],1e-6])",
       "invalid length 3, expected struct DelayAwareGraphConfig with 4 elements at line 1 column 11"},
      {read_error<DelayAwareGraphConfig>, R"({"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":null})",
       "invalid type: null, expected struct ComputeBackendSelection at line 1 column 62"},
      {read_error<DelayAwareGraphConfig>, R"({"horizon":1,"edge_delay_prior":[-1],"ridge":1,"backend":["cpu","cpu",[]]})",
       "invalid value: integer `-1`, expected usize at line 1 column 35"},
      {read_error<DelayAwareGraphConfig>, R"({"horizon":1,"edge_delay_prior":[],"Ridge":1,"backend":["cpu","cpu",[]]})",
       "missing field `ridge` at line 1 column 72"},
      {read_error<STAEformerConfig>,
       R"({"lookback":8,"dilation_depth":3,"hidden_size":8,"epochs":120,"learning_rate":0.02,"ridge":0.0001})",
       "missing field `attention_heads` at line 1 column 98"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
  // An extra member of another record is skipped; an integer rate reads as a float.
  EXPECT_EQ(read_error<GraphWaveNetConfig>(
                R"({"lookback":8,"attention_heads":4,"dilation_depth":3,"hidden_size":8,"epochs":120,"learning_rate":1,"ridge":0.0001})"),
            "");
}

TEST(ConfigRules, FirstFailingRuleInOrder) {
  DcrnnConfig d;
  d.epochs = 0;
  // Two rules are broken and the counts are reported first; with epochs set to 1 the learning rate
  // is next.
  d.learning_rate = 0.0;
  EXPECT_EQ(check_config(d).error().message(),
            "invalid graph temporal frame: diffusion_steps, hidden_size, and epochs must be positive");
  d.epochs = 1;
  EXPECT_EQ(check_config(d).error().message(), "invalid graph temporal frame: learning_rate must be positive");
  // NaN is neither above nor below 0, so a check for a rate <= 0 alone would let it pass.
  d.learning_rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(check_config(d).has_value());
  d.learning_rate = 0.1;
  // Neither a teacher forcing start above 1 nor a negative ridge is refused for this config.
  d.teacher_forcing_start = 5.0;
  d.ridge = -1.0;
  EXPECT_TRUE(check_config(d).has_value());
  // A negative ridge acts as the fit's floor; a non-finite one could not be saved.
  d.ridge = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(check_config(d).error().message(), "invalid graph temporal frame: ridge must be finite");
  STAEformerConfig s;
  s.attention_heads = 0;
  EXPECT_EQ(check_config(s).error().message(),
            "invalid graph temporal frame: lookback, attention_heads, hidden_size, and epochs must be positive");
  s.attention_heads = 4;
  s.ridge = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(check_config(s).error().message(), "invalid graph temporal frame: ridge must be finite");
  GraphWaveNetConfig g;
  g.ridge = std::numeric_limits<double>::infinity();
  EXPECT_EQ(check_config(g).error().message(), "invalid graph temporal frame: ridge must be finite");
  DelayAwareGraphConfig p;
  p.horizon = 0;
  // Unlike DcrnnConfig, this one refuses a negative ridge; the horizon is checked before it.
  p.ridge = -1.0;
  EXPECT_EQ(check_config(p).error().message(), "invalid graph temporal frame: horizon must be positive");
  p.horizon = 1;
  EXPECT_EQ(check_config(p).error().message(), "invalid graph temporal frame: ridge must be finite and non-negative");
  // -0.0 is not less than 0, so it counts as non-negative.
  p.ridge = -0.0;
  EXPECT_TRUE(check_config(p).has_value());
  p.edge_delay_prior = {2, 0};
  EXPECT_EQ(check_config(p).error().message(),
            "invalid graph temporal frame: edge_delay_prior values must be positive");
}

TEST(TrainingPhase, JsonValuesAreTheVariantNames) {
  EXPECT_EQ(json::to_json(LsttnTrainingPhase::Both), "\"Both\"");
  EXPECT_EQ(json::to_json(LsttnTrainingPhase::LocalAdaptation), "\"LocalAdaptation\"");
  // A variant also reads from an object with its name as the only key and null as the value.
  EXPECT_EQ(*json::parse_json_text<LsttnTrainingPhase>(R"({"Pretrain":null})"), LsttnTrainingPhase::Pretrain);
  EXPECT_EQ(read_error<LsttnTrainingPhase>(R"("local_adaptation")"),
            "unknown variant `local_adaptation`, expected one of `Both`, `Pretrain`, `Supervised`, `LocalAdaptation` at "
            "line 1 column 18");
}

TEST(ReadingBudget, OneHundredTwentySevenLevelsReadTheNextIsRefused) {
  // Each level is one opening bracket with its closing one, so nested(3) is [[[]]] and only the
  // depth differs between the two texts.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(json::parse_json_text<json::Value>(nested(127)).has_value());
  auto deep = json::parse_json_text<json::Value>(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(deep.error().message().starts_with("recursion limit exceeded")) << deep.error().message();
}
