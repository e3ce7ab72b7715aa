/*
 * Describes the scaled-error reports and their nested score records as tables of JSON keys and
 * member pointers, from which the two report codecs are instantiated.
 */
#include "forecasting/wrmsse_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

// The entries follow the sorted keys, not the struct, which starts with series_id. A new member
// has to be inserted at its sorted place to keep the promised key order.
template <>
struct RecordTraits<forecasting::WrmsseSeriesScore> {
  using S = forecasting::WrmsseSeriesScore;
  static constexpr std::string_view name = "WrmsseSeriesScore";
  static constexpr auto fields = std::tuple{
      required("contribution", &S::contribution), required("normalized_weight", &S::normalized_weight),
      required("rmsse", &S::rmsse), required("scale", &S::scale), required("series_id", &S::series_id),
      required("weight", &S::weight)};
};

template <>
struct RecordTraits<forecasting::WrmsseReport> {
  using R = forecasting::WrmsseReport;
  static constexpr std::string_view name = "WrmsseReport";
  static constexpr auto fields = std::tuple{required("series", &R::series), required("wrmsse", &R::wrmsse)};
};

template <>
struct RecordTraits<forecasting::HierarchyLevelScore> {
  using L = forecasting::HierarchyLevelScore;
  static constexpr std::string_view name = "HierarchyLevelScore";
  static constexpr auto fields = std::tuple{
      required("contribution", &L::contribution), required("level", &L::level),
      required("level_weight", &L::level_weight), required("wrmsse", &L::wrmsse)};
};

template <>
struct RecordTraits<forecasting::AggregateWrmsseReport> {
  using R = forecasting::AggregateWrmsseReport;
  static constexpr std::string_view name = "AggregateWrmsseReport";
  static constexpr auto fields = std::tuple{required("levels", &R::levels), required("wrmsse", &R::wrmsse)};
};

// The header declares both instantiations extern, so they have to be defined here for other users
// to link. They stay below the traits, which must be specialized before anything instantiates
// them.
template struct DeclaredCodec<forecasting::WrmsseReport>;
template struct DeclaredCodec<forecasting::AggregateWrmsseReport>;

}  // namespace venlora::json
