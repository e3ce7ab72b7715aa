/*
 * Maps the report and its three row types to JSON records and provides the function that writes a
 * report as text. Each traits block pairs a JSON key with a member pointer, and the report's block
 * reaches the rows through their own traits.
 */
#include "geo_st/graph/backtest_report_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

// The keys and the record name are separate strings, so renaming a C++ member leaves the JSON as
// it is, whereas editing a string changes the format.
template <>
struct RecordTraits<geo_st::HorizonErrorRow> {
  using R = geo_st::HorizonErrorRow;
  static constexpr std::string_view name = "HorizonMetricRow";
  static constexpr auto fields = std::tuple{required("horizon", &R::horizon), required("mae", &R::mae),
                                            required("rmse", &R::rmse), required("wape", &R::wape)};
};

template <>
struct RecordTraits<geo_st::NodeErrorRow> {
  using R = geo_st::NodeErrorRow;
  static constexpr std::string_view name = "NodeMetricRow";
  static constexpr auto fields = std::tuple{required("node_id", &R::node_id), required("mae", &R::mae),
                                            required("rmse", &R::rmse), required("wape", &R::wape)};
};

template <>
struct RecordTraits<geo_st::DistanceResidualRow> {
  using R = geo_st::DistanceResidualRow;
  static constexpr std::string_view name = "GraphDistanceResidualRow";
  static constexpr auto fields = std::tuple{required("distance", &R::distance),
                                            required("mean_abs_residual", &R::mean_abs_residual),
                                            required("count", &R::count)};
};

template <>
struct RecordTraits<geo_st::GraphBacktestReport> {
  using R = geo_st::GraphBacktestReport;
  static constexpr std::string_view name = "DcrnnBacktestReport";
  static constexpr auto fields = std::tuple{required("by_horizon", &R::by_horizon), required("by_node", &R::by_node),
                                            required("graph_distance_residuals", &R::graph_distance_residuals)};
};

// This is the one instantiation behind the header's extern template declaration. It has to follow
// the traits above, since a specialization must be declared before its first use.
template struct DeclaredCodec<geo_st::GraphBacktestReport>;

}  // namespace venlora::json

namespace venlora::geo_st {

std::string write_graph_backtest_report(const GraphBacktestReport& report) { return json::to_json(report); }

}  // namespace venlora::geo_st
