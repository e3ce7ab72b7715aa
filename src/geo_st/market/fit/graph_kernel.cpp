/*
 * Turns each lane into a row of floats that describes it. Midpoint, extent and mean levels are
 * standardised across the lanes, and a GraphSAGE encoder trained on the relationship edges then
 * maps those rows to learned ones. The standardised rows serve both as the encoder's input and as
 * the result when there are no edges, so the row width depends on the path taken.
 */
#include "geo_st/market/fit/graph_kernel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>

#include "accelerator/routing/backend.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/graphs/graph.hpp"

namespace venlora::geo_st {

std::vector<std::vector<float>> standardized_lane_descriptors(const MarketPanelFrame& frame,
                                                              const std::vector<double>& primary_means,
                                                              const std::vector<double>& secondary_means) {
  const std::size_t L = frame.n_lanes();
  std::vector<std::array<float, 6>> raw(L);
  for (std::size_t l = 0; l < L; ++l) {
    const auto& c = frame.coordinates[l];
    raw[l] = {static_cast<float>((c[0] + c[2]) * 0.5), static_cast<float>((c[1] + c[3]) * 0.5),
              static_cast<float>(c[2] - c[0]),         static_cast<float>(c[3] - c[1]),
              static_cast<float>(primary_means[l]),    static_cast<float>(secondary_means[l])};
  }
  std::vector<std::vector<float>> out(L, std::vector<float>(6));
  const double n = static_cast<double>(L);
  for (std::size_t k = 0; k < 6; ++k) {
    double sum = 0.0;
    for (std::size_t l = 0; l < L; ++l) sum += static_cast<double>(raw[l][k]);
    const double mu = sum / n;
    double sq = 0.0;
    for (std::size_t l = 0; l < L; ++l) {
      const double d = static_cast<double>(raw[l][k]) - mu;
      sq += d * d;
    }
    // The deviation divides by n, not n - 1: a column holding 2 and 4 has mean 3 and deviation 1,
    // giving -1 and 1. The floor keeps a column that is equal in every lane near 0 instead of
    // dividing 0 by 0.
    const double sigma = std::max(std::sqrt(sq / n), 1e-6);
    for (std::size_t l = 0; l < L; ++l) out[l][k] = static_cast<float>((static_cast<double>(raw[l][k]) - mu) / sigma);
  }
  return out;
}

GeoStResult<std::vector<std::vector<float>>> fit_market_graph_kernel(
    const MarketPanelFrame& frame, const std::vector<double>& primary_means, const std::vector<double>& secondary_means,
    const std::vector<std::vector<MarketRelationship>>& relationships, std::uint64_t hidden_dim,
    std::uint64_t epochs, const std::string& backend) {
  namespace gs = neural::graphsage;
  auto descriptors = standardized_lane_descriptors(frame, primary_means, secondary_means);

  std::map<std::string_view, std::uint64_t> position;
  for (std::size_t l = 0; l < frame.n_lanes(); ++l) position[frame.lane_ids[l]] = l;  // the last lane of an id wins
  std::vector<gs::Edge> edges;
  for (const auto& list : relationships)
    for (const auto& r : list) {
      const auto s = position.find(r.source_lane_id);
      const auto t = position.find(r.target_lane_id);
      // A relationship with an endpoint outside the frame is dropped, while repeated pairs are
      // passed on as they come.
      if (s != position.end() && t != position.end()) edges.emplace_back(s->second, t->second);
    }
  // These rows are 6 wide whatever hidden_dim says, so a caller has to take the width from the
  // rows, as train_joint_heads does. The backend name is not looked at on this path.
  if (edges.empty()) return descriptors;

  auto graph = gs::build_homogeneous_graph(frame.n_lanes(), edges);
  if (!graph) return invalid_frame("invalid learned market graph: " + graph.error().message());
  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_frame("invalid market graph backend: " + selection.error().display());

  gs::GraphSageConfig settings;
  settings.hidden_dims = {hidden_dim};
  settings.epochs = epochs;
  settings.backend = std::move(*selection);
  // The 6 is the encoder's input width and must match the columns of
  // standardized_lane_descriptors.
  auto encoder = gs::GraphSageEncoder::initialize(std::move(settings), 6);
  if (!encoder) return invalid_frame("invalid market graph kernel: " + encoder.error().message());
  auto rows = encoder->train(*graph, descriptors);
  if (!rows) return invalid_frame("market graph kernel fitting failed: " + rows.error().message());
  return std::move(*rows);
}

}  // namespace venlora::geo_st
