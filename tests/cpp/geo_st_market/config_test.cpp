/*
 * Pins the rules MarketStructureConfig::validate() applies and how
 * MarketStructureForecaster::create uses them. The rule tests start from a default config, change
 * one or two members and compare the resulting message, with an empty string standing for success.
 * Where two rules are broken at once, the expected message fixes which is reported first. The last
 * test goes through create, which returns the same numeric error and stores a resolved backend
 * name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geo_st/market/records/config.hpp"
#include "geo_st/market/records/model.hpp"
#include "market_fixtures.hpp"

using namespace venlora::geo_st;

namespace {

using market_fixtures::kNaN;
// The numeric rules share this one text, so a failed comparison can't tell which member was
// refused; the case label has to.
const std::string kNumbers = "invalid graph temporal frame: invalid market structure configuration";
const std::string kLevels =
    "invalid graph temporal frame: quantile levels must be strictly increasing values in (0, 1)";

// Applies change to a fresh default config, so no case inherits another's edits. Being a template,
// it takes both plain function pointers and capturing lambdas.
template <class F>
std::string with(F&& change) {
  MarketStructureConfig c;
  change(c);
  auto r = c.validate();
  return r ? "" : r.error().message();
}

}  // namespace

TEST(MarketStructureConfig, DefaultsPassAndTheBackendReadsAsCpu) {
  EXPECT_EQ(default_backend_name(), "cpu");
  MarketStructureConfig c;
  EXPECT_EQ(c.backend, "cpu");
  EXPECT_EQ(c.quantile_levels, (std::vector<double>{0.1, 0.5, 0.9}));
  EXPECT_TRUE(c.validate().has_value());
}

TEST(MarketStructureConfig, NumericRules) {
  struct Case {
    const char* what;
    void (*change)(MarketStructureConfig&);
    bool passes;
  };
  // Pairs mark the edges: top_k passes at 1 and 8 but not at 0 or 9. NaN needs cases of its own
  // because its ordered comparisons are false, so a test such as x < 0 would let it through, while
  // -0.0 equals 0 and passes. The two sum cases edit local_strength alone, so changing the default
  // of another strength in that sum moves their boundary.
  const Case cases[] = {
      {"top_k 0", [](MarketStructureConfig& c) { c.top_k = 0; }, false},
      {"top_k 9", [](MarketStructureConfig& c) { c.top_k = 9; }, false},
      {"top_k 1", [](MarketStructureConfig& c) { c.top_k = 1; }, true},
      {"top_k 8", [](MarketStructureConfig& c) { c.top_k = 8; }, true},
      {"hidden 0", [](MarketStructureConfig& c) { c.neural_hidden_dim = 0; }, false},
      {"neural epochs 0", [](MarketStructureConfig& c) { c.neural_epochs = 0; }, true},
      {"head epochs 0", [](MarketStructureConfig& c) { c.head_epochs = 0; }, false},
      {"rate 0", [](MarketStructureConfig& c) { c.head_learning_rate = 0.0; }, false},
      {"rate inf", [](MarketStructureConfig& c) { c.head_learning_rate = INFINITY; }, false},
      {"delta NaN", [](MarketStructureConfig& c) { c.huber_delta = kNaN; }, false},
      {"sum exactly 1", [](MarketStructureConfig& c) { c.local_strength = 0.45; }, true},
      {"sum above 1", [](MarketStructureConfig& c) { c.local_strength = 0.46; }, false},
      {"graph -0.0", [](MarketStructureConfig& c) { c.graph_strength = -0.0; }, true},
      {"graph -0.1", [](MarketStructureConfig& c) { c.graph_strength = -0.1; }, false},
      {"graph NaN", [](MarketStructureConfig& c) { c.graph_strength = kNaN; }, false},
      {"local NaN", [](MarketStructureConfig& c) { c.local_strength = kNaN; }, false},
      {"floor -0.5", [](MarketStructureConfig& c) { c.correlation_floor = -0.5; }, true},
      {"floor NaN", [](MarketStructureConfig& c) { c.correlation_floor = kNaN; }, false},
      {"zscore 0", [](MarketStructureConfig& c) { c.shift_zscore = 0.0; }, false},
      {"no calibration", [](MarketStructureConfig& c) { c.calibrate_intervals = false; }, true},
  };
  for (const Case& k : cases) EXPECT_EQ(with(k.change), k.passes ? "" : kNumbers) << k.what;
}

TEST(MarketStructureConfig, QuantileLevelsAndTheOrderOfRules) {
  // Only the first element spells out its type; the nested braces after it can't be deduced by
  // themselves.
  for (std::vector<double> bad : {std::vector<double>{}, {0.5, 0.5}, {0.9, 0.1}, {0.0, 0.5}, {0.5, 1.0}, {kNaN}})
    EXPECT_EQ(with([&](MarketStructureConfig& c) { c.quantile_levels = bad; }), kLevels);
  EXPECT_EQ(with([](MarketStructureConfig& c) { c.quantile_levels = {0.05}; }), "");
  // The numeric rule is reported first, the backend before both.
  EXPECT_EQ(with([](MarketStructureConfig& c) {
              c.quantile_levels = {};
              c.top_k = 0;
            }),
            kNumbers);
  const std::string backend = with([](MarketStructureConfig& c) {
    c.backend = "no-such-backend";
    c.top_k = 0;
  });
  // Searching backwards from position 0 can match only at the start, so this checks a prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(backend.rfind("invalid graph temporal frame: invalid market accelerator backend: ", 0), 0u) << backend;
}

TEST(MarketStructureForecaster, CreateKeepsTheSelectedBackendAndStartsUnfitted) {
  MarketStructureConfig c;
  c.backend = "CPU";
  auto m = MarketStructureForecaster::create(c);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->config.backend, "cpu");
  EXPECT_EQ(m->interval_calibration_multiplier, 1.0);
  EXPECT_EQ(m->calendar_width, 0u);
  EXPECT_TRUE(m->lane_ids.empty() && m->relationships.empty() && m->frequency.empty());
  EXPECT_FALSE(m->last_mix || m->joint_heads || m->expert_shift_calibration);
  // What AUTO resolves to is left open; the stored name just must not be the placeholder in either
  // case.
  c.backend = "AUTO";
  auto a = MarketStructureForecaster::create(c);
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->config.backend, "AUTO");
  EXPECT_NE(a->config.backend, "auto");
  // The backend is still AUTO here, so the numeric message shows that AUTO itself is accepted.
  c.huber_delta = -1.0;
  auto bad = MarketStructureForecaster::create(c);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), kNumbers);
}
