/*
 * Supplies the graph, frame, series and error text helpers that the network tests share, all
 * computed by formula so that results repeat exactly.
 */
#pragma once
// Graphs and series built in code for the graph network tests.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/frame.hpp"

namespace venlora::geo_st::network_fixtures {

inline const ComputeBackendSelection kCpu{"cpu", "cpu", {"cpu"}};

// A ring 0 -> 1 -> ... -> n-1 -> 0 with weights 1 + (i mod 3) / 2.
inline CsrAdjacency ring(std::uint64_t n) {
  CsrAdjacency a;
  // Row offsets need n + 1 entries, hence the inclusive bound; row i then spans just entry i.
  for (std::uint64_t i = 0; i <= n; ++i) a.indptr.push_back(i);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The remainder closes the ring: for n = 4 the targets are 1, 2, 3, 0.
    a.indices.push_back((i + 1) % n);
    a.data.push_back(1.0 + static_cast<double>(i % 3) / 2.0);
  }
  return a;
}

inline GraphTemporalFrame frame_of(Rows target, CsrAdjacency adjacency, std::uint64_t horizon = 1) {
  GraphTemporalFrame f;
  // The width must be read before target is moved below. Only the first row is measured, and an
  // empty target gives no nodes.
  const std::size_t n = target.empty() ? 0 : target[0].size();
  for (std::size_t i = 0; i < n; ++i) f.node_ids.push_back("n" + std::to_string(i));
  for (std::size_t t = 0; t < target.size(); ++t) f.timestamps.push_back(static_cast<std::int64_t>(t));
  f.target = std::move(target);
  f.adjacency = std::move(adjacency);
  f.horizon = horizon;
  f.frequency = "hourly";
  return f;
}

inline Rows wave(std::size_t t_count, std::size_t n) {
  Rows r(t_count, std::vector<double>(n));
  for (std::size_t t = 0; t < t_count; ++t)
    for (std::size_t i = 0; i < n; ++i)
      r[t][i] = std::sin(0.3 * static_cast<double>(t) + 0.7 * static_cast<double>(i)) + 0.01 * static_cast<double>(i);
  return r;
}

template <class R>
std::string error_of(const R& r) {
  // Success gives an empty string, so comparing with "" shows the error text when a check fails.
  return r ? "" : r.error().message();
}

}  // namespace venlora::geo_st::network_fixtures
