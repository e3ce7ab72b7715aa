// The shard exchange records read from another process's bytes: a round that
// reads writes a text that reads to the same text; any text reduces, or is
// refused, alongside a copy of itself under another shard id; a shared state
// that reads either applies to a state of its own architecture (a fixed one
// where that would be large) or leaves it exactly as it was; a pair manifest
// that reads writes a text that reads to the same text.
#include <string>
#include <vector>

#include "geo_st/transformer/state/layout.hpp"
#include "geo_st/transformer/shards/pair_manifest.hpp"
#include "geo_st/transformer/shards/shared_state.hpp"
#include "geo_st/transformer/shards/shared_state_json.hpp"
#include "harness.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto round = geo_st::parse_shared_round(text)) {
    const std::string once = geo_st::write_shared_round(*round);
    if (auto again = geo_st::parse_shared_round(once))
      fuzz::check(geo_st::write_shared_round(*again) == once, "a written round reads back to the same text", once);
    geo_st::LsttnSharedRound other = *round;
    other.shard_id += "~";
    const std::vector<std::string> rounds{std::string(text), geo_st::write_shared_round(other)};
    (void)geo_st::reduce_shard_rounds(rounds, round->base_shared_hash);
  }
  if (auto shared = geo_st::parse_shared_state(text)) {
    // A state of the shared state's own architecture where that is small, so
    // that segments of the right lengths are copied in; a fixed one otherwise.
    const auto& a = *shared;
    const auto layout = geo_st::checked_parameter_layout({3, a.hidden, a.horizons, a.experts, a.graph_order,
                                                          a.periodicity, a.context_window});
    const bool own = layout && layout->total() <= (1u << 16) && a.attention_heads >= 1 &&
                     a.attention_heads <= a.hidden;
    auto state = own ? geo_st::TrainableGraphTransformerState::initialize(3, a.hidden, a.attention_heads,
                                                                          a.periodicity, a.recent_window,
                                                                          a.context_window, a.horizons, a.experts,
                                                                          a.graph_order)
                     : geo_st::TrainableGraphTransformerState::initialize(3, 4, 2, 24, 4, 8, 2, 2, 2);
    if (own) {
      state.architecture_fingerprint = a.architecture_fingerprint;
      state.backbone_fingerprint = a.backbone_fingerprint;
    }
    state.first_moment.assign(state.parameters.size(), 0.0);
    state.second_moment.assign(state.parameters.size(), 0.0);
    const auto before = state;
    if (!geo_st::apply_shared_state(state, *shared))
      fuzz::check(state.parameters == before.parameters && state.first_moment == before.first_moment &&
                      state.second_moment == before.second_moment && state.steps == before.steps,
                  "a refused shared state changes nothing", text);
  }
  (void)geo_st::parse_shard_identity(text);
  if (auto manifest = geo_st::parse_pair_manifest(text)) {
    const std::string once = geo_st::write_pair_manifest(*manifest);
    auto again = geo_st::parse_pair_manifest(once);
    fuzz::check(again.has_value() && geo_st::write_pair_manifest(*again) == once,
                "a written manifest reads back to the same text", once);
  }
  return 0;
}
