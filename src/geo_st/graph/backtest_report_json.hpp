#pragma once
// The compact JSON text of a graph backtest report: by_horizon, by_node and
// graph_distance_residuals, each row's members in declaration order,
// non-finite numbers as null. Declared in backtest_report_json.cpp.
#include <string>

#include "geo_st/graph/backtest_report.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::GraphBacktestReport> : DeclaredCodec<geo_st::GraphBacktestReport> {};
extern template struct DeclaredCodec<geo_st::GraphBacktestReport>;

}  // namespace venlora::json

namespace venlora::geo_st {

std::string write_graph_backtest_report(const GraphBacktestReport& report);

}  // namespace venlora::geo_st
