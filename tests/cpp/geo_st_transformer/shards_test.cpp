// The shard exchange: segment ranges, export and apply, the reduction of
// rounds, the exchange records' readers and the warm start of a state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geo_st/rows/clamp.hpp"
#include "geo_st/transformer/shards/pair_manifest.hpp"
#include "geo_st/transformer/shards/shared_state.hpp"
#include "geo_st/transformer/shards/shared_state_json.hpp"
#include "support/fingerprint.hpp"
#include "support/json/write.hpp"
#include "transformer_test_util.hpp"

namespace venlora::geo_st {
namespace {

// Checks the exchange of shared parameters between shards, from single ranges up to merged rounds.
// States from make_state carry index-based values, so the range, cut, export and apply tests can
// tell where a copied number came from. The reduction tests instead build tiny states by hand with
// small_shared, turn them into text with round_text and pass that text to reduce_shard_rounds,
// whose result is read back with parse_shared_state. The remaining tests cover the text readers
// and writers, the warm start reset, the phase names and row clamping. Refusals are compared by
// message, since error_of yields either the error text or "ok".
TrainableGraphTransformerState make_state(std::uint64_t nodes, double offset) {
  auto s = TrainableGraphTransformerState::initialize(nodes, 4, 2, 24, 4, 8, 2, 2, 2);
  s.first_moment.assign(s.parameters.size(), 0.0);
  s.second_moment.assign(s.parameters.size(), 0.0);
  // The three lists grow at different rates, so a copy from a wrong index or a wrong list shows.
  // With offset 0, entry 10 is 10.0 as a parameter, 5.0 as a first moment and 2.5 as a second;
  // halves and quarters are exact in a double, so the tests can compare with equality.
  for (std::size_t i = 0; i < s.parameters.size(); ++i) {
    s.parameters[i] = offset + static_cast<double>(i);
    s.first_moment[i] = offset + 0.5 * static_cast<double>(i);
    s.second_moment[i] = offset + 0.25 * static_cast<double>(i);
  }
  // Both fingerprints are the same whatever the node count, which lets a state of three nodes be
  // applied to one of six or five.
  s.architecture_fingerprint = 11;
  s.backbone_fingerprint = 22;
  return s;
}

// The defaults, base 0 and version 1, form a round that a reduction against base 0 accepts; the
// refusal cases override one of them at a time. The record takes its version first, unlike the
// arguments here.
std::string round_text(const std::string& id, double weight, const LsttnSharedState& shared,
                       std::uint64_t base = 0, std::uint32_t version = 1) {
  return write_shared_round(LsttnSharedRound{version, id, weight, base, shared});
}

using transformer_test::error_of;
using transformer_test::kPrefix;

TEST(SharedSegments, FiveNodeIndependentSegmentsAndTheirGaps) {
  const auto small = make_state(3, 0.0), large = make_state(7, 0.0);
  const auto a = lsttn_shared_segment_ranges(small.layout()), b = lsttn_shared_segment_ranges(large.layout());
  ASSERT_EQ(a.size(), 5u);
  const char* names[] = {"input_time", "attention", "routing_temporal", "periodic_fusion", "decoder"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a[i].name, names[i]);
    // Start offsets differ between three and seven nodes because the local gaps before them widen;
    // the lengths must not, or shards of different size could not exchange segments.
    EXPECT_EQ(a[i].end - a[i].start, b[i].end - b[i].start) << names[i];
  }
  const auto locals = lsttn_local_parameter_ranges(small.layout());
  ASSERT_EQ(locals.size(), 4u);
  // Segments and gaps tile [0, total) in order.
  std::uint64_t covered = 0, at = 0;
  // The walk keeps `at` as the first index not yet accounted for. A local range is taken only if
  // it begins there, and the next segment must then begin where that range ends, so a hole or an
  // overlap fails at the start check. No gap is looked for after the last segment, which therefore
  // has to reach the end of the parameters.
  std::size_t li = 0;
  for (const auto& r : a) {
    if (li < locals.size() && locals[li].first == at) {
      covered += locals[li].second - locals[li].first;
      at = locals[li++].second;
    }
    EXPECT_EQ(r.start, at);
    covered += r.end - r.start;
    at = r.end;
  }
  EXPECT_EQ(at, small.parameters.size());
  EXPECT_EQ(covered, small.parameters.size());
  // Every gap grows with the node count.
  const auto wider = lsttn_local_parameter_ranges(large.layout());
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_GT(wider[i].second - wider[i].first, locals[i].second - locals[i].first);
}

TEST(SharedSegments, CutCopiesRangesAndAnEmptyRangeGivesEmptyLists) {
  const auto s = make_state(3, 0.0);
  // Ranges are half open: 2 to 4 picks entries 2 and 3, which make_state filled with 2.0 and 3.0,
  // first moments 1.0 and 1.5, second moments 0.5 and 0.75. The range 5 to 5 picks nothing but
  // still yields a named segment, so positions in the result match positions in the input.
  const SegmentRange ranges[] = {{"a", 2, 4}, {"empty", 5, 5}};
  const auto cut = cut_shared_segments(ranges, s);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].name, "a");
  EXPECT_EQ(cut[0].parameters, (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(cut[0].first_moment, (std::vector<double>{1.0, 1.5}));
  EXPECT_EQ(cut[0].second_moment, (std::vector<double>{0.5, 0.75}));
  EXPECT_EQ(cut[1].name, "empty");
  EXPECT_TRUE(cut[1].parameters.empty() && cut[1].first_moment.empty() && cut[1].second_moment.empty());
}

TEST(SharedState, ExportThenApplyToAShardWithMoreNodes) {
  auto from = make_state(3, 1000.0);
  from.shared_steps = 4;
  // Set apart from shared_steps so that exporting the wrong counter shows: the shared state must
  // carry 4, not 9.
  from.steps = 9;
  auto to = make_state(6, 0.0);
  // The counters start on both sides of the incoming 4. steps is below it and rises from 2 to 4,
  // shared_steps is above it and falls from 50 to 4, and local_steps stays at 3.
  to.steps = 2;
  to.local_steps = 3;
  to.shared_steps = 50;
  const LsttnSharedState shared = export_shared_state(from, 2.5, 0.5);
  EXPECT_EQ(shared.version, 2u);
  EXPECT_EQ(shared.steps, 4u);
  EXPECT_EQ(shared.target_mean, 2.5);
  EXPECT_EQ(shared.target_scale, 0.5);
  EXPECT_EQ(shared.hidden, 4u);
  EXPECT_EQ(shared.context_window, 8u);
  const auto before = to;
  ASSERT_EQ(error_of(apply_shared_state(to, shared)), "ok");
  const auto rf = lsttn_shared_segment_ranges(from.layout()), rt = lsttn_shared_segment_ranges(to.layout());
  for (std::size_t i = 0; i < 5; ++i)
    for (std::uint64_t k = 0; k < rt[i].end - rt[i].start; ++k) {
      // Each side is indexed through its own range, because the same segment sits at different
      // offsets in a state of three nodes and one of six.
      EXPECT_EQ(to.parameters[rt[i].start + k], from.parameters[rf[i].start + k]);
      EXPECT_EQ(to.first_moment[rt[i].start + k], from.first_moment[rf[i].start + k]);
      EXPECT_EQ(to.second_moment[rt[i].start + k], from.second_moment[rf[i].start + k]);
    }
  for (const auto& [a, b] : lsttn_local_parameter_ranges(to.layout()))
    for (std::uint64_t k = a; k < b; ++k) EXPECT_EQ(to.parameters[k], before.parameters[k]);
  // shared_steps follows the shared state down; steps is only ever lifted.
  EXPECT_EQ(to.shared_steps, 4u);
  EXPECT_EQ(to.steps, 4u);
  EXPECT_EQ(to.local_steps, 3u);
}

TEST(SharedState, RefusedApplyChangesNothing) {
  const auto from = make_state(3, 1000.0);
  const LsttnSharedState good = export_shared_state(from, 0.0, 1.0);
  struct Case {
    const char* what;
    void (*edit)(LsttnSharedState&);
    const char* text;
  };
  // The edits go from the header fields to the segment count, then to single segments. In the name
  // case the message gives the name the layout expects, attention, and not the received attn.
  const Case cases[] = {
      {"version", [](LsttnSharedState& s) { s.version = 1; }, "shared LSTTN state is incompatible with the shard architecture"},
      {"backbone", [](LsttnSharedState& s) { s.backbone_fingerprint = 7; }, "shared LSTTN state is incompatible with the shard architecture"},
      {"heads", [](LsttnSharedState& s) { s.attention_heads = 4; }, "shared LSTTN state is incompatible with the shard architecture"},
      {"count", [](LsttnSharedState& s) { s.segments.pop_back(); }, "shared LSTTN state has an invalid segment count"},
      {"name", [](LsttnSharedState& s) { s.segments[1].name = "attn"; }, "shared LSTTN segment attention is incompatible"},
      // The last segment is refused after the first four would have fitted:
      // nothing may have been copied.
      {"last moment", [](LsttnSharedState& s) { s.segments[4].second_moment.pop_back(); }, "shared LSTTN segment decoder is incompatible"},
      {"last parameters", [](LsttnSharedState& s) { s.segments[4].parameters.push_back(1.0); }, "shared LSTTN segment decoder is incompatible"},
  };
  for (const Case& c : cases) {
    LsttnSharedState shared = good;
    c.edit(shared);
    // The target has five nodes and the source three, a difference an apply accepts, so a refusal
    // here comes from the edit alone.
    auto to = make_state(5, 0.0);
    to.shared_steps = 8;
    // Copied after shared_steps is set, so it holds exactly what the refused call was given.
    const auto before = to;
    EXPECT_EQ(error_of(apply_shared_state(to, shared)), std::string(kPrefix) + c.text) << c.what;
    EXPECT_EQ(to.parameters, before.parameters) << c.what;
    EXPECT_EQ(to.first_moment, before.first_moment) << c.what;
    EXPECT_EQ(to.second_moment, before.second_moment) << c.what;
    EXPECT_EQ(to.shared_steps, 8u) << c.what;
  }
}

// A state with two hand-made segments that match no real layout; a reduction compares rounds with
// one another, so this is enough for it. Some moment lists are empty or shorter than their
// parameters, to show that each list is merged by its own length. A value of 4.0 gives parameters
// 4.0 and 8.0 and first moment 5.0 in one segment, and -4.0 with second moment 4.0 in the other.
LsttnSharedState small_shared(double value, std::uint64_t steps, double mean) {
  LsttnSharedState s;
  s.architecture_fingerprint = 5;
  s.backbone_fingerprint = 6;
  s.steps = steps;
  s.target_mean = mean;
  s.target_scale = 2.0;
  s.segments = {{"input_time", {value, 2 * value}, {value + 1}, {}}, {"attention", {-value}, {}, {value}}};
  return s;
}

TEST(ReduceRounds, WeightedMeanInShardIdOrder) {
  const std::vector<std::string> texts{round_text("b", 3.0, small_shared(4.0, 30, 3.0)),
                                       round_text("a", 1.0, small_shared(0.5, 10, 1.0)),
                                       round_text("ab", 4.0, small_shared(-2.0, 20, 2.0))};
  const auto merged = reduce_shard_rounds(texts, 0);
  ASSERT_EQ(error_of(merged), "ok");
  const auto state = parse_shared_state(*merged);
  ASSERT_EQ(error_of(state), "ok");
  // "a" sorts first, then "ab", then "b"; each term divided by W = 8 before
  // it is added.
  auto mean = [](double a, double ab, double b) { return a * 1.0 / 8.0 + ab * 4.0 / 8.0 + b * 3.0 / 8.0; };
  EXPECT_EQ(state->segments[0].parameters, (std::vector<double>{mean(0.5, -2.0, 4.0), mean(1.0, -4.0, 8.0)}));
  EXPECT_EQ(state->segments[0].first_moment, (std::vector<double>{mean(1.5, -1.0, 5.0)}));
  EXPECT_EQ(state->segments[1].parameters, (std::vector<double>{mean(-0.5, 2.0, -4.0)}));
  EXPECT_EQ(state->segments[1].second_moment, (std::vector<double>{mean(0.5, -2.0, 4.0)}));
  // Steps and target mean are not averaged. The merged state carries 10 and 1.0, the values of
  // round "a", and not the 30 and 3.0 of the text that comes first in the list.
  EXPECT_EQ(state->steps, 10u);
  EXPECT_EQ(state->target_mean, 1.0);
  // Any order of the texts gives the same bytes.
  const std::vector<std::string> reordered{texts[2], texts[0], texts[1]};
  // Comparing the text, not the parsed numbers, shows that the order in which rounds arrive cannot
  // change even the last digit.
  EXPECT_EQ(*reduce_shard_rounds(reordered, 0), *merged);

  // One round: x * w / w; weights 1 and 3 give 0.25 x1 + 0.75 x2.
  const std::vector<std::string> one{round_text("s", 3.0, small_shared(0.1, 1, 0.0))};
  const auto single = parse_shared_state(*reduce_shard_rounds(one, 0));
  // The expected value repeats the multiplication and division, since 0.1 * 3.0 / 3.0 need not
  // round back to 0.1.
  EXPECT_EQ(single->segments[0].parameters[0], 0.1 * 3.0 / 3.0);
  const std::vector<std::string> two{round_text("x", 1.0, small_shared(0.0, 1, 0.0)),
                                     round_text("y", 3.0, small_shared(4.0, 1, 0.0))};
  EXPECT_EQ(parse_shared_state(*reduce_shard_rounds(two, 0))->segments[0].parameters[0], 3.0);
}

TEST(ReduceRounds, RefusalsInTheirOrder) {
  const LsttnSharedState s = small_shared(1.0, 1, 0.0);
  LsttnSharedState other_arch = s;
  other_arch.architecture_fingerprint = 99;
  LsttnSharedState fewer = s;
  fewer.segments.pop_back();
  // Tried under both ids. As "b" it is the round compared with the reference; as "a" it sorts
  // first and becomes the reference, and the other round is then the longer one. Both directions
  // must be refused.
  LsttnSharedState shorter = s;
  shorter.segments[0].parameters.pop_back();
  // The parameter lists still agree and only a second moment is gone, so comparing parameter
  // lengths alone would let this round through.
  LsttnSharedState short_moment = s;
  short_moment.segments[1].second_moment.clear();
  const std::string frozen = "LSTTN shared rounds do not share a valid frozen base";
  const std::string incompatible = "LSTTN shared rounds are architecturally incompatible";
  struct Case {
    std::vector<std::string> texts;
    std::uint64_t base;
    std::string text;
  };
  // A weight must be above zero, and 5e-324, the smallest positive double, still counts. A round's
  // base must equal the base argument: 7 against 0 is refused, 7 against 7 passes. The cut-off
  // text is 12 characters long, hence column 12 in its message, and it fails the whole reduction
  // although the first text is valid.
  const std::vector<Case> cases{
      {{}, 0, std::string(kPrefix) + "LSTTN shared round reduction requires at least one round"},
      {{round_text("a", 1.0, s), "{\"version\":1"}, 0, "serialization error: EOF while parsing an object at line 1 column 12"},
      {{round_text("a", 0.0, s)}, 0, kPrefix + frozen},
      {{round_text("a", -1.0, s)}, 0, kPrefix + frozen},
      {{round_text("a", 1.0, s, 0, 2)}, 0, kPrefix + frozen},
      {{round_text("a", 1.0, s, 7)}, 0, kPrefix + frozen},
      {{round_text("a", 1.0, s, 7)}, 7, "ok"},
      {{round_text("a", 5e-324, s)}, 0, "ok"},
      {{round_text("a", 1.0, s), round_text("a", 2.0, s)}, 0,
       std::string(kPrefix) + "LSTTN shared round contains duplicate shard identities"},
      {{round_text("a", 1.0, s), round_text("b", 1.0, other_arch)}, 0, kPrefix + incompatible},
      {{round_text("a", 1.0, s), round_text("b", 1.0, fewer)}, 0, kPrefix + incompatible},
      // A round whose segment is shorter than the reference's would be read
      // past its end; one whose moment list differs likewise.
      {{round_text("a", 1.0, s), round_text("b", 1.0, shorter)}, 0, kPrefix + incompatible},
      {{round_text("b", 1.0, s), round_text("a", 1.0, shorter)}, 0, kPrefix + incompatible},
      {{round_text("a", 1.0, s), round_text("b", 1.0, short_moment)}, 0, kPrefix + incompatible},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(reduce_shard_rounds(c.texts, c.base)), c.text) << c.text;
}

TEST(ReduceRounds, AMergedMeanThatOverflowsIsRefusedNotWrittenAsNull) {
  // Weights, values and the weight sum of 2e300 are all finite, but weight times value is 1e600,
  // far beyond the largest double of about 1.8e308. The term is infinite before it is divided, and
  // JSON has no number for that.
  const std::vector<std::string> texts{round_text("a", 1e300, small_shared(1e300, 1, 0.0)),
                                       round_text("b", 1e300, small_shared(1e300, 1, 0.0))};
  const auto r = reduce_shard_rounds(texts, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_serialization()) << r.error().message();
}

TEST(ExchangeRecords, ReaderCases) {
  const std::string full = write_shared_state(small_shared(1.0, 3, 0.5));
  struct Case {
    std::string text;
    std::string error;
  };
  std::string without_steps = full;
  // The 10 removed characters are the member with its comma, which holds only while steps has a
  // single digit.
  without_steps.replace(without_steps.find("\"steps\":3,"), 10, "");
  // With both members gone the reader must name `steps`, the earlier one in the record, so this
  // pins which missing member is reported first.
  std::string without_both = without_steps.substr(0, without_steps.find(",\"segments\"")) + "}";
  std::string without_segments = full.substr(0, full.find(",\"segments\"")) + "}";
  // In array form members are read by position and there must be exactly 15. Integer members
  // refuse 2.0 and 2.5, while a floating member takes a plain 2. The version 4294967296 is 2^32,
  // one more than 32 bits hold. An empty error marks a text that must parse.
  const std::vector<Case> cases{
      {without_both, "missing field `steps`"},
      {without_segments, "missing field `segments`"},
      {"[2,1,2,3,4,5,6,7,8,9,10,11,0.5,1.0]", "invalid length 14, expected struct LsttnSharedState with 15 elements"},
      {"[2,1,2,3,4,5,6,7,8,9,10,11,0.5,1.0,[],1]", "trailing characters"},
      {"[4294967296,1,2,3,4,5,6,7,8,9,10,11,0.5,1.0,[]]", "invalid value"},
      {"[2.0,1,2,3,4,5,6,7,8,9,10,11,0.5,1.0,[]]", "invalid type"},
      {"[2,1,2,-1,4,5,6,7,8,9,10,11,0.5,1.0,[]]", "invalid value"},
      {"[2,1,2,2.5,4,5,6,7,8,9,10,11,0.5,1.0,[]]", "invalid type"},
      {"[2,1,2,3,4,5,6,7,8,9,10,11,null,1.0,[]]", "invalid type"},
      {"[2,1,2,3,4,5,6,7,8,9,10,11,0.5,2,[[\"x\",[null],[],[]]]]", "invalid type"},
      {"[2,1,2,3,4,5,6,7,8,9,10,11,0.5,2,[]]", ""},
      // Bytes from another shard: a skipped member must be UTF-8 and within
      // the nesting budget too.
      {"{\"extra\":\"\xff\"," + full.substr(1), "invalid unicode code point"},
      {"{\"extra\":" + std::string(200, '[') + std::string(200, ']') + "," + full.substr(1), "recursion limit exceeded"},
      {"{\"extra\":{\"deep\":[1,{}]}," + full.substr(1), ""},
  };
  for (const Case& c : cases) {
    const auto r = parse_shared_state(c.text);
    if (c.error.empty()) {
      // The streamed text is evaluated only if the check fails, so r.error() is not touched for a
      // text that parsed.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().is_serialization());
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
  // The members hold 1 to 11 in order after the version, so two swapped fields would show in the
  // object text below. That text also shows the scale read as 2 and written as 2.0.
  const auto parsed = parse_shared_state("[2,1,2,3,4,5,6,7,8,9,10,11,0.5,2,[]]");
  EXPECT_EQ(parsed->target_scale, 2.0);
  EXPECT_EQ(write_shared_state(*parsed),
            "{\"version\":2,\"architecture_fingerprint\":1,\"backbone_fingerprint\":2,\"hidden\":3,"
            "\"attention_heads\":4,\"periodicity\":5,\"recent_window\":6,\"context_window\":7,\"horizons\":8,"
            "\"experts\":9,\"graph_order\":10,\"steps\":11,\"target_mean\":0.5,\"target_scale\":2.0,\"segments\":[]}");
  // A round in array form may carry its state in object form.
  const auto round = parse_shared_round("[1,\"s\",2.5,9," + full + "]");
  ASSERT_TRUE(round.has_value()) << round.error().message();
  EXPECT_EQ(round->shard_id, "s");
  EXPECT_EQ(round->shared.steps, 3u);
  const auto four = parse_shared_round("[1,\"s\",2.5,9]");
  EXPECT_NE(four.error().message().find("invalid length 4, expected struct LsttnSharedRound with 5 elements"),
            std::string::npos);
}

TEST(ExchangeRecords, IdentityReadsInAnyOrderAndNeedsEpoch) {
  const auto id = parse_shard_identity(
      R"({"epoch":3,"region":{"a":[1]},"target_unit":"kW","shard_policy_fingerprint":"p","graph_cutoff":"c",)"
      R"("node_registry_fingerprint":"n","equipment_category":"e","backbone_id":"b"})");
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(id->epoch, 3u);
  EXPECT_EQ(id->target_unit, "kW");
  // The written keys are in alphabetical order, whatever order they were read in, and the unknown
  // `region` is dropped.
  EXPECT_EQ(json::write_compact(shard_identity_value(*id)),
            R"({"backbone_id":"b","epoch":3,"equipment_category":"e","graph_cutoff":"c",)"
            R"("node_registry_fingerprint":"n","shard_policy_fingerprint":"p","target_unit":"kW"})");
  const auto missing = parse_shard_identity(
      R"({"backbone_id":"b","equipment_category":"e","target_unit":"u","node_registry_fingerprint":"n","graph_cutoff":"c","shard_policy_fingerprint":"p"})");
  ASSERT_FALSE(missing.has_value());
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text; whatever follows it is left open.
  EXPECT_EQ(missing.error().message().rfind(std::string(kPrefix) + "invalid LSTTN shard identity: missing field `epoch`", 0), 0u)
      << missing.error().message();
}

TEST(WarmStart, PolicyFingerprintGatesTheReset) {
  LsttnShardIdentity id{"b", "pump", "kW", "reg-1", "2024", "pol", 1};
  const std::uint64_t policy = warm_start_policy_fingerprint(id);
  // Only category, unit, registry and policy enter the hash. Another backbone id, graph cutoff or
  // epoch leaves the fingerprint as it is, and a warm start across such a change is accepted.
  EXPECT_EQ(policy, fingerprint_bytes(
                        R"({"equipment_category":"pump","node_registry":"reg-1","shard_policy":"pol","target_unit":"kW"})"));
  auto s = make_state(3, 1.0);
  s.steps = 5;
  s.shared_steps = 4;
  s.local_steps = 3;
  s.shard_data_fingerprint = 77;
  s.target_scale = 3.0;
  s.normalized_zero = -0.5;
  const std::string refused = std::string(kPrefix) + "LSTTN warm start rejects an objective or node-policy mismatch";
  // A fingerprint of 0, as in a state that records no policy, is refused like any other mismatch.
  s.warm_start_policy_fingerprint = 0;
  auto before = s;
  EXPECT_EQ(error_of(prepare_warm_start_state(s, id)), refused);
  EXPECT_EQ(s.steps, before.steps);
  s.warm_start_policy_fingerprint = policy + 1;
  EXPECT_EQ(error_of(prepare_warm_start_state(s, id)), refused);
  EXPECT_EQ(s.first_moment, before.first_moment);
  s.warm_start_policy_fingerprint = policy;
  before = s;
  ASSERT_EQ(error_of(prepare_warm_start_state(s, id)), "ok");
  EXPECT_EQ(s.parameters, before.parameters);
  EXPECT_EQ(s.first_moment, std::vector<double>(s.parameters.size(), 0.0));
  EXPECT_EQ(s.second_moment, std::vector<double>(s.parameters.size(), 0.0));
  // The counters are unsigned and began at 5, 4, 3 and 77, so a sum of 0 shows that each was
  // cleared.
  EXPECT_EQ(s.steps + s.shared_steps + s.local_steps + s.shard_data_fingerprint, 0u);
  EXPECT_EQ(s.target_scale, 1.0);
  EXPECT_EQ(s.normalized_zero, 0.0);
  EXPECT_EQ(s.architecture_fingerprint, 11u);
  EXPECT_EQ(s.warm_start_policy_fingerprint, policy);
}

TEST(PairManifest, CompactTextAndReaderCases) {
  // The hashes lie above 2^53, beyond which a double cannot hold every integer. A reader or writer
  // that passed them through a double would change their digits.
  const LsttnShardPairManifest m{1, 13646096770106105413ull, 18446744073709551615ull, 3, 4, 5, 6};
  const std::string text = write_pair_manifest(m);
  EXPECT_EQ(text,
            "{\"version\":1,\"local_hash\":13646096770106105413,\"shared_hash\":18446744073709551615,"
            "\"architecture_fingerprint\":3,\"backbone_fingerprint\":4,\"shared_steps\":5,\"local_steps\":6}");
  EXPECT_EQ(write_pair_manifest(*parse_pair_manifest(text)), text);
  EXPECT_EQ(write_pair_manifest(*parse_pair_manifest("{\"extra\":[{}]," + text.substr(1))), text);
  EXPECT_EQ(write_pair_manifest(*parse_pair_manifest("[1,13646096770106105413,18446744073709551615,3,4,5,6]")), text);
  const auto missing = parse_pair_manifest(text.substr(0, text.find(",\"local_steps\"")) + "}");
  // The shortened text is 153 characters long, so the error is placed at its closing brace.
  EXPECT_EQ(missing.error().message(), "serialization error: missing field `local_steps` at line 1 column 153");
  EXPECT_NE(parse_pair_manifest("[1,2,3]").error().message().find(
                "invalid length 3, expected struct LsttnShardPairManifest with 7 elements"),
            std::string::npos);
}

TEST(ShardPhase, ExactNamesAndTheQuotedRefusal) {
  EXPECT_EQ(*parse_lsttn_shard_phase("both"), LsttnShardPhase::Both);
  EXPECT_EQ(*parse_lsttn_shard_phase("pretrain"), LsttnShardPhase::Pretrain);
  EXPECT_EQ(*parse_lsttn_shard_phase("supervised"), LsttnShardPhase::Supervised);
  EXPECT_EQ(*parse_lsttn_shard_phase("local_adaptation"), LsttnShardPhase::LocalAdaptation);
    EXPECT_EQ(error_of(parse_lsttn_shard_phase("Supervised")),
            std::string(kPrefix) + "unknown LSTTN shard training phase \"Supervised\"");
  // The input holds a quote, a backslash, a newline and the byte 1. All four must come out
  // escaped, so that the message stays on one line and its closing quote is unambiguous.
  EXPECT_EQ(error_of(parse_lsttn_shard_phase("a\"b\\\n\x01")),
            std::string(kPrefix) + "unknown LSTTN shard training phase \"a\\\"b\\\\\\n\\u{1}\"");
}

TEST(ClampRows, PositivePartInPlace) {
  std::vector<std::vector<double>> rows{{-2.5, -0.0, std::nan("")}, {3.0, std::numeric_limits<double>::infinity()}, {}};
  clamp_rows_at_zero(rows);
  EXPECT_EQ(rows[0], (std::vector<double>{0.0, 0.0, 0.0}));
  // Equality treats -0.0 and 0.0 as the same, so the sign has to be checked separately. The NaN in
  // the same row must also become 0.0.
  EXPECT_FALSE(std::signbit(rows[0][1]));
  EXPECT_EQ(rows[1], (std::vector<double>{3.0, std::numeric_limits<double>::infinity()}));
}

}  // namespace
}  // namespace venlora::geo_st
