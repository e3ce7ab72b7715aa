/*
 * Works out where each parameter block starts, as a running sum of block sizes derived from the
 * model dimensions. Sizes and offsets go through one Checked object whose flag is read once at the
 * end. An overflow reaches the caller of checked_parameter_layout as an empty result, while
 * compute_parameter_layout asserts that there was none.
 */
#include "geo_st/transformer/state/layout.hpp"

#include <initializer_list>

#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// Sums and products that report an overflow instead of wrapping.
struct Checked {
  // Once false it stays false, so values computed from a wrapped result need no test of their own.
  bool ok = true;
  std::uint64_t mul(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t p = 1;
    for (std::uint64_t f : factors)
      if (__builtin_mul_overflow(p, f, &p)) ok = false;
    return p;
  }
  std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = 0;
    if (__builtin_add_overflow(a, b, &s)) ok = false;
    return s;
  }
};

}  // namespace

std::optional<GraphTransformerParameterLayout> checked_parameter_layout(const LayoutDimensions& d) {
  Checked c;
  const std::uint64_t H = d.hidden, N = d.nodes, Hz = d.horizons, E = d.experts, K = d.graph_order;
  const std::uint64_t P = patch_length(d.periodicity);
  // Rounds up without adding P - 1, which could overflow. Periodicity 288 and context 100 give P =
  // 12 and 8 + 1 = 9 patches; an empty context still gets one.
  std::uint64_t patches = d.context_window / P + (d.context_window % P != 0 ? 1 : 0);
  if (patches == 0) patches = 1;
  const std::uint64_t n1 = c.add(N, 1), h1 = c.add(H, 1);
  const std::uint64_t square = c.mul({H, H});
  const std::uint64_t hh1 = c.mul({H, h1});       // one dense H -> H
  const std::uint64_t four_dense = c.mul({4, hh1});
  const std::uint64_t eh1 = c.mul({E, h1});
  const std::uint64_t experts_heads = c.mul({Hz, E, h1});
  const std::uint64_t short_branch = c.add(c.mul({98, square}), c.mul({53, H}));
  const std::uint64_t eight_h5 = c.mul({H, c.add(c.mul({8, H}), 5)});
  // The position in this list is the block number that readers and kSharedSegments use, so an
  // entry cannot be moved alone. Blocks 3, 4, 11, 20 to 25 and 28 depend on N, and they lie
  // outside the shared segments.
  const std::array<std::uint64_t, 45> sizes{
      c.mul({8, H}), H, H, c.mul({H, n1}), c.mul({H, n1}),
      four_dense, four_dense, four_dense, four_dense, four_dense, four_dense,
      n1, eh1, eh1, experts_heads, experts_heads,
      c.mul({c.add(K, 6), H}),
      c.mul({4, H, c.add(c.mul({3, H}), 1)}),
      short_branch,
      c.mul({K, hh1}),
      c.mul({10, N}), c.mul({10, N}), c.mul({10, N}), c.mul({10, N}), c.mul({10, N}), c.mul({10, N}),
      c.mul({2, H, c.add(c.mul({7, H}), 1)}),
      c.mul({H, c.add(c.mul({6, H}), 3)}),
      c.mul({N, E}), c.mul({E, H}), c.mul({Hz, h1}),
      H, c.mul({patches, H}), c.mul({P, h1}), c.mul({H, c.add(P, 1)}),
      c.mul({4, eight_h5}), c.mul({16, H}), four_dense,
      hh1, hh1, hh1, hh1, hh1, eight_h5, c.mul({4, H})};
  GraphTransformerParameterLayout layout;
  // With H = 2 and N = 3 the entries begin 0, 16, 18, 20, 28, 36.
  for (std::size_t b = 0; b < 45; ++b) layout.entries[b + 1] = c.add(layout.entries[b], sizes[b]);
  if (!c.ok) return std::nullopt;
  return layout;
}

GraphTransformerParameterLayout compute_parameter_layout(const LayoutDimensions& d) {
  auto layout = checked_parameter_layout(d);
  VL_ASSERT(layout.has_value(), "graph transformer layout overflows");
  return *layout;
}

}  // namespace venlora::geo_st
