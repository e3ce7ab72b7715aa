/*
 * Moves the part of the model that shards have in common between full states and exchange records.
 * Exporting cuts named segments out of one state, applying writes them into another, and reducing
 * folds many rounds into one weighted mean. Offsets are worked out from the layout of the state at
 * hand, so a record carries names and values but no positions. Applying and the warm start both
 * finish their checks before they modify the state, so a refusal leaves it as it was.
 */
#include "geo_st/transformer/shards/shared_state.hpp"

#include <algorithm>
#include <cmath>

#include "geo_st/transformer/shards/shared_state_json.hpp"
#include "support/fingerprint.hpp"
#include "support/json/fingerprint.hpp"

namespace venlora::geo_st {

namespace {

constexpr const char* kIncompatibleRounds = "LSTTN shared rounds are architecturally incompatible";

// The members a shared state carries to name its architecture: exported
// from the full state and compared with it on apply.
template <class F>
void for_each_architecture_member(F&& f) {
  using S = LsttnSharedState;
  using T = TrainableGraphTransformerState;
  // The node count is not in this list, which lets shards of different sizes exchange segments. A
  // member added here is both exported and compared, so both structs need it.
  f(&S::architecture_fingerprint, &T::architecture_fingerprint);
  f(&S::backbone_fingerprint, &T::backbone_fingerprint);
  f(&S::hidden, &T::hidden);
  f(&S::attention_heads, &T::attention_heads);
  f(&S::periodicity, &T::periodicity);
  f(&S::recent_window, &T::recent_window);
  f(&S::context_window, &T::context_window);
  f(&S::horizons, &T::horizons);
  f(&S::experts, &T::experts);
  f(&S::graph_order, &T::graph_order);
}

bool same_architecture(const LsttnSharedState& s, const TrainableGraphTransformerState& t) {
  bool same = s.version == 2;
  for_each_architecture_member([&](auto sm, auto tm) { same = same && s.*sm == t.*tm; });
  return same;
}

bool same_lengths(const LsttnSharedSegment& a, const LsttnSharedSegment& b) {
  return a.parameters.size() == b.parameters.size() && a.first_moment.size() == b.first_moment.size() &&
         a.second_moment.size() == b.second_moment.size();
}

}  // namespace

std::vector<LsttnSharedSegment> cut_shared_segments(std::span<const SegmentRange> ranges,
                                                    const TrainableGraphTransformerState& state) {
  std::vector<LsttnSharedSegment> out;
  out.reserve(ranges.size());
  for (const SegmentRange& r : ranges) {
    // Ranges are half-open and may be empty, which gives empty vectors. The end is tested against
    // each vector because a compacted state can be shorter than its layout, and the iterators
    // below would then run past the end.
    VL_ASSERT(r.start <= r.end && r.end <= state.parameters.size() && r.end <= state.first_moment.size() &&
                  r.end <= state.second_moment.size(),
              "shared segment range lies within the state");
    auto cut = [&](const std::vector<double>& v) {
      return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(r.start),
                                 v.begin() + static_cast<std::ptrdiff_t>(r.end));
    };
    out.push_back({std::string(r.name), cut(state.parameters), cut(state.first_moment), cut(state.second_moment)});
  }
  return out;
}

LsttnSharedState export_shared_state(const TrainableGraphTransformerState& state, double target_mean,
                                     double target_scale) {
  LsttnSharedState s;
  s.version = 2;
  for_each_architecture_member([&](auto sm, auto tm) { s.*sm = state.*tm; });
  s.steps = state.shared_steps;
  s.target_mean = target_mean;
  s.target_scale = target_scale;
  const auto ranges = lsttn_shared_segment_ranges(state.layout());
  s.segments = cut_shared_segments(ranges, state);
  return s;
}

GeoStStatus apply_shared_state(TrainableGraphTransformerState& state, const LsttnSharedState& shared) {
  if (!same_architecture(shared, state))
    return invalid_frame("shared LSTTN state is incompatible with the shard architecture");
  // The ranges come from the receiving state, whose node count may differ from the sender's. With
  // hidden = 2 the attention segment is [36, 180) for 3 nodes and [44, 188) for 5: 144 values
  // either way, at another offset.
  const auto ranges = lsttn_shared_segment_ranges(state.layout());
  if (shared.segments.size() != ranges.size()) return invalid_frame("shared LSTTN state has an invalid segment count");
  // All five are checked before any is copied: a refused state leaves the
  // shard exactly as it was.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const LsttnSharedSegment& seg = shared.segments[i];
    const std::uint64_t n = ranges[i].end - ranges[i].start;
    const bool fits = ranges[i].end <= state.parameters.size() && ranges[i].end <= state.first_moment.size() &&
                      ranges[i].end <= state.second_moment.size();
    if (seg.name != ranges[i].name || seg.parameters.size() != n || seg.first_moment.size() != n ||
        seg.second_moment.size() != n || !fits)
      return invalid_frame("shared LSTTN segment " + std::string(ranges[i].name) + " is incompatible");
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const LsttnSharedSegment& seg = shared.segments[i];
    const auto at = static_cast<std::ptrdiff_t>(ranges[i].start);
    std::copy(seg.parameters.begin(), seg.parameters.end(), state.parameters.begin() + at);
    std::copy(seg.first_moment.begin(), seg.first_moment.end(), state.first_moment.begin() + at);
    std::copy(seg.second_moment.begin(), seg.second_moment.end(), state.second_moment.begin() + at);
  }
  state.shared_steps = shared.steps;
  // The total never goes backwards: steps 40, shared 55 and local 30 give 55. The shared
  // target_mean and target_scale are not stored here; they are left to the caller.
  state.steps = std::max({state.steps, shared.steps, state.local_steps});
  return {};
}

GeoStResult<std::string> reduce_shard_rounds(std::span<const std::string> texts, std::uint64_t expected_base_hash) {
  if (texts.empty()) return invalid_frame("LSTTN shared round reduction requires at least one round");
  std::vector<LsttnSharedRound> rounds;
  rounds.reserve(texts.size());
  for (const std::string& t : texts) rounds.push_back(VL_TRY(parse_shared_round(t)));
  // One bad round refuses the whole reduction. Weights must be strictly positive so that the total
  // cannot be zero in the divisions below, and a mean only makes sense over rounds that started
  // from the same base.
  for (const LsttnSharedRound& r : rounds)
    if (r.version != 1 || r.base_shared_hash != expected_base_hash || !std::isfinite(r.objective_weight) ||
        !(r.objective_weight > 0.0))
      return invalid_frame("LSTTN shared rounds do not share a valid frozen base");
  // Floating-point sums depend on their order, so sorting by shard_id makes the result independent
  // of the order in which rounds arrive. It also puts equal ids side by side for the duplicate
  // test.
  std::stable_sort(rounds.begin(), rounds.end(),
                   [](const LsttnSharedRound& a, const LsttnSharedRound& b) { return a.shard_id < b.shard_id; });
  for (std::size_t i = 1; i < rounds.size(); ++i)
    if (rounds[i].shard_id == rounds[i - 1].shard_id)
      return invalid_frame("LSTTN shared round contains duplicate shard identities");
  const LsttnSharedState& ref = rounds.front().shared;
  for (const LsttnSharedRound& r : rounds) {
    const LsttnSharedState& s = r.shared;
    if (s.version != ref.version || s.architecture_fingerprint != ref.architecture_fingerprint ||
        s.backbone_fingerprint != ref.backbone_fingerprint || s.segments.size() != ref.segments.size())
      return invalid_frame(kIncompatibleRounds);
    // Every round is read at the reference's segment lengths; one whose
    // lengths differ would be read past its end or cut short.
    for (std::size_t j = 0; j < ref.segments.size(); ++j)
      if (!same_lengths(s.segments[j], ref.segments[j])) return invalid_frame(kIncompatibleRounds);
  }
  double total = 0.0;
  for (const LsttnSharedRound& r : rounds) total += r.objective_weight;

  // A copy, so the rounds stay unscaled while merged is overwritten. What is not a segment, such
  // as steps and the target normalisation, comes from the round with the lowest shard_id.
  LsttnSharedState merged = ref;
  for (std::size_t j = 0; j < merged.segments.size(); ++j) {
    auto mean = [&](std::vector<double> LsttnSharedSegment::* member) {
      std::vector<double>& out = merged.segments[j].*member;
      const double w0 = rounds.front().objective_weight;
      // The copy already holds the first round's values, so they are scaled in place and the loop
      // below starts at 1. Weights 1 and 3 with values 2.0 and 6.0 give 2.0 * 1 / 4 + 6.0 * 3 / 4
      // = 5.0.
      for (double& x : out) x = x * w0 / total;
      for (std::size_t r = 1; r < rounds.size(); ++r) {
        const std::vector<double>& v = rounds[r].shared.segments[j].*member;
        const double w = rounds[r].objective_weight;
        for (std::size_t k = 0; k < out.size(); ++k) out[k] += v[k] * w / total;
      }
    };
    mean(&LsttnSharedSegment::parameters);
    mean(&LsttnSharedSegment::first_moment);
    mean(&LsttnSharedSegment::second_moment);
  }
  return write_shared_state_checked(merged);
}

GeoStResult<LsttnShardIdentity> parse_shard_identity(std::string_view text) {
  auto parsed = parse_shard_identity_text(text);
  if (!parsed) return invalid_frame("invalid LSTTN shard identity: " + parsed.error().message());
  return std::move(*parsed);
}

GeoStStatus prepare_warm_start_state(TrainableGraphTransformerState& state, const LsttnShardIdentity& identity) {
  const std::uint64_t policy = warm_start_policy_fingerprint(identity);
  // Zero stands for no recorded policy and is refused even if the computed fingerprint were zero
  // too.
  if (state.warm_start_policy_fingerprint == 0 || state.warm_start_policy_fingerprint != policy)
    return invalid_frame("LSTTN warm start rejects an objective or node-policy mismatch");
  // The parameters and the architecture, backbone and policy fingerprints survive the reset.
  std::fill(state.first_moment.begin(), state.first_moment.end(), 0.0);
  std::fill(state.second_moment.begin(), state.second_moment.end(), 0.0);
  state.shard_data_fingerprint = 0;
  state.steps = 0;
  state.shared_steps = 0;
  state.local_steps = 0;
  state.target_scale = 1.0;
  state.normalized_zero = 0.0;
  return {};
}

// The hash covers the written text, so a change of field order or number format in the JSON writer
// changes it. The unchecked writer is used: a non-finite value is hashed as null instead of
// failing.
std::uint64_t shared_state_fingerprint(const LsttnSharedState& shared) {
  return fingerprint_bytes(write_shared_state(shared));
}

}  // namespace venlora::geo_st
