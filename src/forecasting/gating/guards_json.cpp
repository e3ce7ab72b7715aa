/*
 * Ties each report field to its JSON key in a compile-time table and instantiates the codec that
 * the header declares extern.
 */
#include "forecasting/gating/guards_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<forecasting::gating::LagOriginConsistencyReport> {
  using R = forecasting::gating::LagOriginConsistencyReport;
  static constexpr std::string_view name = "LagOriginConsistencyReport";
  // The entries stand in byte order of their keys, so a new member belongs at its sorted place,
  // not at the end.
  static constexpr auto fields = std::tuple{
      required("candidate", &R::candidate), required<U64Codec>("losing_origin_count", &R::losing_origin_count),
      required("mean_relative_gain_vs_lag", &R::mean_relative_gain_vs_lag),
      required("min_relative_gain_vs_lag", &R::min_relative_gain_vs_lag),
      required<U64Codec>("origin_count", &R::origin_count), required("reason", &R::reason)};
};

template struct DeclaredCodec<forecasting::gating::LagOriginConsistencyReport>;

}  // namespace venlora::json
