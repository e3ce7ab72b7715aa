// The stored forms of the graph transformer: reader cases of the
// configuration, profile, forecaster and state records with their messages,
// the compact shard-local form, and the compatibility check of what was read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geo_st/transformer/forecaster_json.hpp"
#include "geo_st/transformer/state/state_json.hpp"
#include "support/json/record.hpp"

namespace venlora::geo_st {
namespace {

using Profile = PaperGraphTransformerProfile;
using Model = PaperGraphTransformerForecaster;
using State = TrainableGraphTransformerState;
using Config = PaperGraphTransformerConfig;

// Eleven members without braces, so that a case can append more, such as a backend or a second
// lookback. The two left out of the record's 13, batch_size and backend, have defaults.
const std::string kConfig11 =
    R"("profile":"gated_graph_temporal","lookback":4,"hidden_size":4,"attention_heads":2,"graph_order":2,)"
    R"("experts":4,"periodicity":24,"recent_window":12,"epochs":2,"learning_rate":0.01,"weight_decay":0.0)";
const std::string kConfig = "{" + kConfig11 + "}";
const std::string kModelTail =
    R"("node_ids":[],"frequency":"daily","horizon":0,"history":[],"owner_mask":[],)"
    R"("fit_activation_tape_bytes":0,"fit_frozen_patch_cache_bytes":0,"target_mean":0.0,"target_scale":1.0)";
// The 13 members a state record cannot do without. The array form orders them differently: six
// defaulted members stand there between steps and nodes, so nodes is element 10, counted from
// zero.
const std::string kState13 =
    R"("parameters":[],"first_moment":[],"second_moment":[],"steps":0,"nodes":1,"hidden":2,"attention_heads":1,)"
    R"("periodicity":24,"recent_window":2,"context_window":4,"horizons":1,"experts":1,"graph_order":1)";

// Gives the message of a failed read, or "<read>" when the text was accepted. That marker matches
// no expected message, so an input that is wrongly accepted fails its case and can be told apart
// in the output.
template <class T>
std::string read_error(const std::string& text) {
  auto r = json::parse_json_text<T>(text);
  if (r) return "<read>";
  return r.error().message();
}

struct ErrorCase {
  const char* what;
  std::string text;
  std::string message;
};

// The number in an invalid length message need not be the length of the input. It is the
// zero-based place of the first required element that is absent; nullable and defaulted ones are
// passed over. A forecaster array of five reports 6, because element 5 is nullable and element 6
// is required.
TEST(GraphTransformerRecords, ReaderRefusesWithItsMessages) {
  const std::string unknown =
      "expected one of `heterogeneous_mo_e`, `efficient_high_order`, `long_short_fusion`, "
      "`gated_graph_temporal`, `spatial_shift_graphon_mo_e`";
  // Where several members are missing, the error names the first in the record's order: without
  // profile and epochs it is profile. Variant names are matched exactly, letter case included, and
  // the constructor spellings are not aliases.
  const std::vector<ErrorCase> configs = {
      {"array of ten", R"(["gated_graph_temporal",4,4,2,2,4,24,12,2,0.01])",
       "invalid length 10, expected struct PaperGraphTransformerConfig with 13 elements"},
      {"null backend", "{" + kConfig11 + R"(,"backend":null})", "invalid type: null"},
      {"profile and epochs missing", R"({"lookback":4,"hidden_size":4,"attention_heads":2,"graph_order":2,)"
                                     R"("experts":4,"periodicity":24,"recent_window":12,"learning_rate":0.01,)"
                                     R"("weight_decay":0.0})",
       "missing field `profile`"},
      {"constructor spelling", R"({"profile":"heterogeneous_moe"})",
       "unknown variant `heterogeneous_moe`, " + unknown},
      {"graphon constructor spelling", R"({"profile":"spatial_shift_graphon_moe"})",
       "unknown variant `spatial_shift_graphon_moe`, " + unknown},
      {"letter case", R"({"profile":"Long_short_fusion"})", "unknown variant `Long_short_fusion`, " + unknown},
      {"null profile", R"({"profile":null})", "expected value"},
      {"repeated member", "{" + kConfig11 + R"(,"lookback":5})", "duplicate field `lookback`"},
      {"fractional integer", R"({"profile":"long_short_fusion","lookback":2.5})", "invalid type: floating point"},
      {"not a record", "7", "invalid type: integer `7`, expected struct PaperGraphTransformerConfig"},
  };
  for (const auto& c : configs) EXPECT_NE(read_error<Config>(c.text).find(c.message), std::string::npos) << c.what << ": " << read_error<Config>(c.text);

  // The integer mask and null float records also lack required members, yet they report the wrong
  // type: a value is tested when it is met, before missing members are looked for. The array of
  // seven ends after history; elements 7 and 8 are nullable, so the 9 is the place of the owner
  // mask.
  const std::vector<ErrorCase> models = {
      {"owner mask missing", "{\"config\":" + kConfig + R"(,"node_ids":[],"frequency":"d","horizon":0,"history":[]})",
       "missing field `owner_mask`"},
      {"history and owner mask missing", "{\"config\":" + kConfig + R"(,"node_ids":[],"frequency":"d","horizon":0})",
       "missing field `history`"},
      {"array of five", "[" + kConfig + R"(,[],"d",0,null])",
       "invalid length 6, expected struct PaperGraphTransformerForecaster with 15 elements"},
      {"array of seven", "[" + kConfig + R"(,[],"d",0,null,null,[]])", "invalid length 9, expected struct"},
      {"array of thirteen", "[" + kConfig + R"(,[],"d",0,null,null,[],null,null,[],0,0,0.0])",
       "invalid length 13, expected struct"},
      {"integer mask", "{\"config\":" + kConfig + ",\"owner_mask\":[1,0]}", "invalid type: integer `1`, expected a boolean"},
      {"null float", "{\"config\":" + kConfig + ",\"target_mean\":null}", "invalid type: null, expected f64"},
      {"trailing text", "{\"config\":" + kConfig + "," + kModelTail + "} x", "trailing characters"},
      {"not a record", "\"x\"", "expected struct PaperGraphTransformerForecaster"},
  };
  for (const auto& c : models) EXPECT_NE(read_error<Model>(c.text).find(c.message), std::string::npos) << c.what << ": " << read_error<Model>(c.text);

  // Six elements give 10: elements 6 to 9 have defaults and element 10, nodes, is the next one
  // required. Integers are strict, so 2.0 is refused although its value is whole; the expected
  // text stops after the 2 and leaves the rest of the printed number open.
  const std::vector<ErrorCase> states = {
      {"steps and nodes missing", R"({"parameters":[],"first_moment":[],"second_moment":[]})", "missing field `steps`"},
      {"array of fifteen", "[[],[],[],0,0,0,0,0,0,0,1,2,1,24,2]",
       "invalid length 15, expected struct TrainableGraphTransformerState with 25 elements"},
      {"array of six", "[[],[],[],0,0,0]", "invalid length 10, expected struct TrainableGraphTransformerState"},
      {"negative steps", R"({"steps":-1})", "invalid value: integer `-1`, expected u64"},
      {"negative nodes", R"({"nodes":-1})", "invalid value: integer `-1`, expected usize"},
      {"fractional nodes", R"({"nodes":2.5})", "invalid type: floating point `2.5`"},
      {"float nodes", R"({"nodes":2.0})", "invalid type: floating point `2"},
      {"null scale", "{" + kState13 + R"(,"target_scale":null})", "invalid type: null, expected f64"},
      {"not a record", "true", "expected struct TrainableGraphTransformerState"},
  };
  for (const auto& c : states) EXPECT_NE(read_error<State>(c.text).find(c.message), std::string::npos) << c.what << ": " << read_error<State>(c.text);
}

TEST(GraphTransformerRecords, DefaultsAndAcceptedForms) {
  // No batch size and no backend: 32 and the automatic choice, which is the
  // CPU where no accelerator is present.
  auto config = json::parse_json_text<Config>(kConfig);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->batch_size, 32u);
  EXPECT_EQ(config->backend, resolve_default_backend());
  // Eleven elements make the shortest array that reads. The last two of the 13 have defaults,
  // while an array of ten, which lacks weight_decay, is refused in the test above. A twelfth
  // element is the batch size.
  auto array = json::parse_json_text<Config>(R"(["gated_graph_temporal",4,4,2,2,4,24,12,2,0.01,0.0])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->batch_size, 32u);
  auto twelve = json::parse_json_text<Config>(R"(["gated_graph_temporal",4,4,2,2,4,24,12,2,0.01,0.0,7])");
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->batch_size, 7u);
  // The profile as a string or as {name: null}; every profile writes and reads back.
  auto tagged = json::parse_json_text<Profile>(R"({"long_short_fusion":null})");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(*tagged, Profile::LongShortFusion);
  for (const auto& names : kProfileNames) {
    const std::string text = json::to_json(names.profile);
    EXPECT_EQ(text, "\"" + std::string(names.record_name) + "\"");
    EXPECT_EQ(*json::parse_json_text<Profile>(text), names.profile);
  }

  // The four nullable members absent or null read the same; unknown members
  // of any shape are skipped; empty lists are accepted.
  auto absent = json::parse_json_text<Model>("{\"config\":" + kConfig + "," + kModelTail + R"(,"x":{"y":[1,{}]}})");
  ASSERT_TRUE(absent) << absent.error().message();
  auto nulls = json::parse_json_text<Model>("{\"config\":" + kConfig + "," + kModelTail +
                                            R"(,"adjacency":null,"trainable_state":null,)"
                                            R"("history_time_features":null,"covariate_roles":null})");
  ASSERT_TRUE(nulls) << nulls.error().message();
  for (const Model* m : {&*absent, &*nulls}) {
    EXPECT_FALSE(m->adjacency || m->trainable_state || m->history_time_features || m->covariate_roles);
  }
  EXPECT_EQ(json::to_json(*absent), json::to_json(*nulls));
  std::string tail = kModelTail;
  // 15 is the length of the searched text with its empty list, so nothing after the list is
  // overwritten.
  tail.replace(tail.find("\"owner_mask\":[]"), 15, "\"owner_mask\":[true,false]");
  auto masked = json::parse_json_text<Model>("{\"config\":" + kConfig + "," + tail + "}");
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->owner_mask, (std::vector<bool>{true, false}));

  // A state of its 13 required members takes the documented defaults.
  auto state = json::parse_json_text<State>("{" + kState13 + "}");
  ASSERT_TRUE(state) << state.error().message();
  // One comparison covers seven members. They are unsigned, so no negative value can cancel
  // another, and short of a wrap a sum of 0 means that each of them is 0.
  EXPECT_EQ(state->shared_steps + state->local_steps + state->architecture_fingerprint + state->backbone_fingerprint +
                state->shard_data_fingerprint + state->warm_start_policy_fingerprint + state->periodic_short_lag,
            0u);
  EXPECT_EQ(state->target_scale, 1.0);
  EXPECT_EQ(state->normalized_zero, 0.0);
  EXPECT_FALSE(state->local_parameter_ranges);
  EXPECT_FALSE(state->linear_fusion_output);
  // The last of the 19 elements is graph_order, and the six after it take their defaults. Elements
  // 4 to 9 have defaults too but must be written out, since an array cannot skip places to reach
  // nodes.
  auto nineteen = json::parse_json_text<State>("[[],[],[],0,0,0,0,0,0,0,1,2,1,24,2,4,1,1,1]");
  ASSERT_TRUE(nineteen) << nineteen.error().message();
  EXPECT_EQ(nineteen->graph_order, 1u);
  EXPECT_EQ(nineteen->target_scale, 1.0);
  auto integer_scale = json::parse_json_text<State>("{" + kState13 + R"(,"target_scale":2})");
  ASSERT_TRUE(integer_scale);
  EXPECT_EQ(integer_scale->target_scale, 2.0);
  // Null ranges read as none and are left out when written: 22 members.
  auto null_ranges = json::parse_json_text<State>("{" + kState13 + R"(,"local_parameter_ranges":null})");
  ASSERT_TRUE(null_ranges);
  EXPECT_FALSE(null_ranges->local_parameter_ranges);
  const std::string written = json::to_json(*null_ranges);
  EXPECT_EQ(written.find("local_parameter_ranges"), std::string::npos);
  EXPECT_TRUE(written.ends_with(",\"normalized_zero\":0.0}")) << written;
  // Ranges come last, as arrays of pairs, no white space; fingerprints
  // above 2^63 - 1 come back exactly.
  State ranged = *null_ranges;
  // The parameter vectors are empty here, so these ranges, 44 values in all, match nothing.
  // Writing and reading do not compare the two; that is left to expand_compact_local_state.
  ranged.local_parameter_ranges = {{{0, 40}, {96, 100}}};
  // This is 2^64 - 1. A path through a double would round it to 2^64, and a signed 64-bit integer
  // cannot hold it.
  ranged.architecture_fingerprint = 18446744073709551615ull;
  const std::string text = json::to_json(ranged);
  EXPECT_NE(text.find(R"("normalized_zero":0.0,"local_parameter_ranges":[[0,40],[96,100]]})"), std::string::npos);
  EXPECT_EQ(json::parse_json_text<State>(text)->architecture_fingerprint, 18446744073709551615ull);

  LsttnSharedSegment segment{"attention", {0.5}, {0.0}, {1e-9}};
  EXPECT_EQ(json::to_json(segment),
            R"({"name":"attention","parameters":[0.5],"first_moment":[0.0],"second_moment":[1e-9]})");
}

State small_state(std::uint64_t nodes) {
  return State::initialize(nodes, 4, 2, 24, 12, 4, 2, 3, 2);
}

TEST(GraphTransformerState, CompactAndExpandKeepTheLocalPart) {
  State full = small_state(3);
  // Each index gets its own value in both moments, so a value restored to the wrong place is
  // noticed. The added 0.25 keeps the second moments away from 0, which is the value expected in
  // the shared segments.
  for (std::size_t i = 0; i < full.parameters.size(); ++i) {
    full.first_moment[i] = 0.5 * static_cast<double>(i);
    full.second_moment[i] = static_cast<double>(i) + 0.25;
  }
  // Here block(i) serves as an offset into the flat vectors. The four half-open local ranges leave
  // five gaps, which are the shared segments: up to block 3, from 5 to 11, from 12 to 20, from 26
  // to 28, and from 29 to the end.
  const GraphTransformerParameterLayout layout = full.layout();
  // The complement of the five segments, as the layout's own entries give it.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> local{{layout.block(3), layout.block(5)},
                                                                   {layout.block(11), layout.block(12)},
                                                                   {layout.block(20), layout.block(26)},
                                                                   {layout.block(28), layout.block(29)}};
  EXPECT_EQ(lsttn_local_parameter_ranges(layout), local);
  State compact = full;
  compact.compact_local_state();
  EXPECT_EQ(compact.local_parameter_ranges, local);
  std::uint64_t kept = 0;
  for (auto [a, b] : local) kept += b - a;
  EXPECT_EQ(compact.parameters.size(), kept);
  // Through the stored form and back: local values as they were, zeros in
  // the shared segments of all three vectors.
  auto read = json::parse_json_text<State>(json::to_json(compact));
  ASSERT_TRUE(read);
  // Reading a bare state leaves it compact, so the expansion is a call of its own here, whereas
  // Model::from_json expands by itself. Afterwards the ranges are gone and the vectors have the
  // layout's full length again.
  ASSERT_TRUE(read->expand_compact_local_state());
  EXPECT_FALSE(read->local_parameter_ranges);
  ASSERT_EQ(read->parameters.size(), layout.total());
  for (std::uint64_t i = 0; i < layout.total(); ++i) {
    bool is_local = false;
    for (auto [a, b] : local) is_local = is_local || (i >= a && i < b);
    EXPECT_EQ(read->parameters[i], is_local ? full.parameters[i] : 0.0) << i;
    EXPECT_EQ(read->first_moment[i], is_local ? full.first_moment[i] : 0.0) << i;
    EXPECT_EQ(read->second_moment[i], is_local ? full.second_moment[i] : 0.0) << i;
  }
  // A state without ranges is left alone.
  State same = full;
  ASSERT_TRUE(same.expand_compact_local_state());
  EXPECT_EQ(same.parameters, full.parameters);

  // Ranges that do not add up, are empty or reversed, or end past the
  // layout; dimensions whose layout is absurd.
  const std::string refused = "invalid graph temporal frame: compact shard-local LSTTN state is incompatible";
  // Applies one change to a fresh copy of the compact state and returns the outcome of the
  // expansion. The ranges must be cleared even on failure. Since a state without ranges expands
  // with success, a second call after a refusal would no longer report it, so the first result has
  // to be heeded.
  auto broken = [&](auto change) {
    State s = compact;
    change(s);
    auto r = s.expand_compact_local_state();
    EXPECT_FALSE(s.local_parameter_ranges);
    return r ? std::string("<expanded>") : r.error().message();
  };
  EXPECT_EQ(broken([](State& s) { s.parameters.pop_back(); }), refused);
  EXPECT_EQ(broken([](State& s) { s.second_moment.push_back(0.0); }), refused);
  // The extra range adds 0 to the sum and does not end past the layout, so being empty is the only
  // ground for refusing it.
  EXPECT_EQ(broken([&](State& s) { s.local_parameter_ranges->push_back({layout.total(), layout.total()}); }), refused);
  // One value moves from the first range to the last. The sum is unchanged and the end stays
  // inside the layout, so the expansion accepts it: the ranges need not equal those of
  // lsttn_local_parameter_ranges.
  EXPECT_EQ(broken([&](State& s) {
              auto& r = *s.local_parameter_ranges;
              r.back().second += 1;
              r.front().second -= 1;
            }),
            "<expanded>");
  // The last range keeps its length L but starts at total - 1, so the sum still agrees while the
  // end becomes total - 1 + L. With a total of 100 and L = 3 that is 99 to 102, two past the end.
  EXPECT_EQ(broken([&](State& s) {
              auto& r = *s.local_parameter_ranges;
              r.back() = {layout.total() - 1, layout.total() + r.back().second - r.back().first - 1};
            }),
            refused);
  EXPECT_EQ(broken([](State& s) { s.local_parameter_ranges = {{{5, 2}}}; }), refused);
  EXPECT_EQ(broken([](State& s) {
              s.hidden = std::uint64_t{1} << 40;
            }),
            refused);
}

// Builds by hand, without training, a model that passes the compatibility check. The numbers given
// to State::initialize must agree with the config and the horizon: heads or a horizon changed on
// one side alone are refused. The backend is fixed, so the automatic choice plays no part.
Model fitted_model(Profile profile) {
  Config c;
  c.profile = profile;
  c.lookback = 4;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.graph_order = 1;
  c.experts = 2;
  c.periodicity = 4;
  c.recent_window = 4;
  c.epochs = 1;
  c.backend = {"cpu", "cpu", {"cpu"}};
  Model m = *Model::create(c);
  m.node_ids = {"a", "b", "c"};
  m.frequency = "daily";
  m.horizon = 2;
  // A ring of three nodes: row 0 holds column 1, row 1 column 2 and row 2 column 0, one edge of
  // weight 1 each.
  m.adjacency = *CsrAdjacency::validate({0, 1, 2, 3}, {1, 2, 0}, {1.0, 1.0, 1.0}, 3);
  m.trainable_state = State::initialize(3, 4, 2, 4, 4, 4, 2, 2, 1);
  // Six rows with one column per node, two rows more than the lookback of 4.
  m.history = Rows(6, std::vector<double>{0.1, 0.2, 0.3});
  m.owner_mask = {true, true, false};
  return m;
}

TEST(GraphTransformerArtifact, CompatibilityCheckRefusesWhatCannotRun) {
  const std::string incompatible = "invalid graph temporal frame: " + std::string(kArtifactIncompatible);
  const std::string time_of_day = "invalid graph temporal frame: " + std::string(kArtifactTimeOfDay);
  // The unchanged model has to pass first, or the refusals below would say nothing about the
  // single changes.
  ASSERT_TRUE(fitted_model(Profile::GatedGraphTemporal).check_artifact_compatibility());
  Model unfitted = *Model::create(fitted_model(Profile::GatedGraphTemporal).config);
  unfitted.node_ids = {"x"};  // nothing is compared without a state
  EXPECT_TRUE(unfitted.check_artifact_compatibility());
  struct Case {
    const char* what;
    Profile profile;
    void (*change)(Model&);
    bool time_text;
  };
  // Some changes are valid in themselves and fail only against the state. Four heads divide the
  // width of 4, and a lookback of 5 fits into the 6 history rows, but the state was made for 2
  // heads and a context of 4.
  const Case cases[] = {
      {"vector length", Profile::GatedGraphTemporal, [](Model& m) { m.trainable_state->first_moment.pop_back(); }, false},
      {"node count", Profile::GatedGraphTemporal, [](Model& m) { m.node_ids.pop_back(); }, false},
      {"lookback edited", Profile::GatedGraphTemporal, [](Model& m) { m.config.lookback = 5; }, false},
      {"heads", Profile::GatedGraphTemporal, [](Model& m) { m.config.attention_heads = 4; }, false},
      {"recent window", Profile::GatedGraphTemporal, [](Model& m) { m.config.recent_window = 3; }, false},
      {"horizon", Profile::GatedGraphTemporal, [](Model& m) { m.horizon = 3; }, false},
      {"history width", Profile::GatedGraphTemporal, [](Model& m) { m.history[2].push_back(0.0); }, false},
      {"owner mask", Profile::GatedGraphTemporal, [](Model& m) { m.owner_mask.pop_back(); }, false},
      {"time rows", Profile::GatedGraphTemporal,
       [](Model& m) {
         // The role is present and spelled right, so the row count, 5 against the 6 of history, is
         // the one thing wrong and the general message is due.
         m.covariate_roles = std::vector<std::string>{"time_of_day"};
         m.history_time_features = Rows(5, std::vector<double>(3, 0.0));
       },
       false},
      {"time without role", Profile::GatedGraphTemporal,
       [](Model& m) { m.history_time_features = Rows(6, std::vector<double>(3, 0.0)); }, true},
      {"role in other case", Profile::GatedGraphTemporal,
       [](Model& m) {
         m.covariate_roles = std::vector<std::string>{"Time_Of_Day"};
         m.history_time_features = Rows(6, std::vector<double>(3, 0.0));
         m.node_ids.pop_back();  // the role's text comes first
       },
       true},
      {"index past the nodes", Profile::GatedGraphTemporal, [](Model& m) { m.adjacency->indices[1] = 3; }, false},
      {"row pointers out of order", Profile::GatedGraphTemporal,
       [](Model& m) { m.adjacency->indptr = {0, 2, 1, 3}; }, false},
      {"non-finite weight", Profile::GatedGraphTemporal, [](Model& m) { m.adjacency->data[0] = NAN; }, false},
      {"zero heads", Profile::GatedGraphTemporal,
       [](Model& m) {
         // Config and state are both set to 0 and so agree with each other; the refusal must come
         // from the value itself, by which the width cannot be divided.
         m.config.attention_heads = 0;
         m.trainable_state->attention_heads = 0;
       },
       false},
      {"short history", Profile::GatedGraphTemporal, [](Model& m) { m.history.resize(3); }, false},
      {"no experts under a mixture", Profile::HeterogeneousMoE,
       [](Model& m) {
         // The state is made anew with 0 experts, so its vectors are built for that count and not
         // merely relabelled.
         m.trainable_state = State::initialize(3, 4, 2, 4, 4, 4, 2, 0, 1);
       },
       false},
  };
  for (const Case& c : cases) {
    Model m = fitted_model(c.profile);
    c.change(m);
    auto r = m.check_artifact_compatibility();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.time_text ? time_of_day : incompatible) << c.what;
    EXPECT_FALSE(m.to_json()) << c.what;
  }
  // Ten heads' worth of hidden width reads unchanged; only the check refuses it.
  auto odd = json::parse_json_text<Config>(R"(["gated_graph_temporal",4,10,4,2,4,24,12,2,0.01,0.0])");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->hidden_size, 10u);
}

TEST(GraphTransformerArtifact, TextRoundTripAndNonFiniteRefusal) {
  for (Profile p : {Profile::GatedGraphTemporal, Profile::HeterogeneousMoE, Profile::LongShortFusion}) {
    Model m = fitted_model(p);
    const auto text = m.to_json();
    ASSERT_TRUE(text) << text.error().message();
    auto back = Model::from_json(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back->to_json(), *text);
    // A shard-local state in the text is expanded on reading.
    Model local = m;
    local.trainable_state->compact_local_state();
    auto expanded = Model::from_json(*forecaster_record_text(local, json::Layout::compact));
    ASSERT_TRUE(expanded) << expanded.error().message();
    // Only the length is compared, because the shared segments come back as zeros and not with the
    // values they have in m.
    EXPECT_EQ(expanded->trainable_state->parameters.size(), m.trainable_state->parameters.size());
  }
  Model m = fitted_model(Profile::GatedGraphTemporal);
  m.trainable_state->second_moment[7] = INFINITY;
  auto refused = m.to_json();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "serialization error: `trainable_state.second_moment` holds a non-finite number, which cannot be written "
            "and read back");
  // Starts from a fresh model, since the infinity set above would still be there and could be
  // reported in place of target_mean.
  m = fitted_model(Profile::GatedGraphTemporal);
  m.target_mean = NAN;
  EXPECT_NE(m.to_json().error().message().find("`target_mean`"), std::string::npos);
}

}  // namespace
}  // namespace venlora::geo_st
