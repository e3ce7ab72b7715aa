/*
 * Builds a fresh state from its dimensions: the layout fixes the vector length, a random stream
 * with a fixed seed fills it, and chosen runs of hidden values are then set to one.
 */
#include "geo_st/transformer/state.hpp"

#include "support/random.hpp"

namespace venlora::geo_st {

TrainableGraphTransformerState TrainableGraphTransformerState::initialize(
    std::uint64_t nodes, std::uint64_t hidden, std::uint64_t attention_heads, std::uint64_t periodicity,
    std::uint64_t recent_window, std::uint64_t context_window, std::uint64_t horizons, std::uint64_t experts,
    std::uint64_t graph_order) {
  TrainableGraphTransformerState s;
  s.nodes = nodes;
  s.hidden = hidden;
  s.attention_heads = attention_heads;
  s.periodicity = periodicity;
  s.recent_window = recent_window;
  s.context_window = context_window;
  s.horizons = horizons;
  s.experts = experts;
  s.graph_order = graph_order;
  // The layout is computed from the fields of s, so this must follow the assignments above.
  const GraphTransformerParameterLayout layout = s.layout();
  const std::uint64_t P = layout.total();
  s.parameters.resize(P);
  XorShift64 x(0x5354474D4F45ull);
  // One draw per index in ascending order, so equal dimensions give equal parameters. Values lie
  // in [-0.04, 0.04]: a draw of 2^62 gives (0.25 - 0.5) * 0.08 = -0.02.
  for (std::uint64_t i = 0; i < P; ++i)
    s.parameters[i] = (static_cast<double>(x.next_u64()) * 0x1.0p-64 - 0.5) * 0.08;
  const std::uint64_t H = hidden;
  if (H >= 1) {
    auto ones = [&](std::uint64_t from) {
      for (std::uint64_t i = from; i < from + H && i < P; ++i) s.parameters[i] = 1.0;
    };
    for (std::uint64_t l = 0; l < 4; ++l) {
      ones(layout.block(36) + 4 * H * l);
      ones(layout.block(36) + 4 * H * l + 2 * H);
    }
    ones(layout.block(44));
    ones(layout.block(44) + 2 * H);
    for (std::uint64_t k = 1; k <= 8; ++k) ones(layout.block(18) + H * (12 * k * H + 6 * k + 1));
  }
  s.first_moment.assign(P, 0.0);
  s.second_moment.assign(P, 0.0);
  return s;
}

}  // namespace venlora::geo_st
