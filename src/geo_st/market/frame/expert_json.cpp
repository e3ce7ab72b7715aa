/*
 * Maps the expert records to JSON through compile-time tables of keys and member pointers, then
 * reads whole texts with the codecs built on them. The traits come first because the explicit
 * instantiations below them, which the header declares extern, are built from them.
 */
#include "geo_st/market/frame/expert_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct UnitEnumTraits<geo_st::ExpertShiftMode> {
  using M = geo_st::ExpertShiftMode;
  // The count must match the list: with one entry too few, the last slot would be an empty name
  // paired with market, the enum's zero value.
  static constexpr std::array<std::pair<std::string_view, M>, 3> variants{
      {{"market", M::market}, {"local_or_mix", M::local_or_mix}, {"no_shift", M::no_shift}}};
};

template <>
struct RecordTraits<geo_st::ExpertRelationshipPrior> {
  using P = geo_st::ExpertRelationshipPrior;
  static constexpr std::string_view name = "ExpertRelationshipPrior";
  static constexpr auto fields = std::tuple{required("version", &P::version),
                                            required("source_lane_id", &P::source_lane_id),
                                            required("target_lane_id", &P::target_lane_id),
                                            required("allowed", &P::allowed), required("weight", &P::weight)};
};

template <>
struct RecordTraits<geo_st::ExpertEventLabel> {
  using L = geo_st::ExpertEventLabel;
  static constexpr std::string_view name = "ExpertEventLabel";
  static constexpr auto fields = std::tuple{required("lane_id", &L::lane_id), required("timestamp", &L::timestamp),
                                            required("shift", &L::shift), required("version", &L::version)};
};

template struct DeclaredCodec<geo_st::ExpertShiftMode>;
template struct DeclaredCodec<geo_st::ExpertRelationshipPrior>;
template struct DeclaredCodec<geo_st::ExpertEventLabel>;

}  // namespace venlora::json

namespace venlora::geo_st {

// The field table states no ranges, so known lanes, a finite nonnegative weight and a nonempty
// version are left to MarketPanelFrame::validate.
json::JsonResult<std::vector<ExpertRelationshipPrior>> parse_expert_priors(std::string_view text) {
  return json::parse_json_text<std::vector<ExpertRelationshipPrior>>(text);
}

json::JsonResult<std::vector<ExpertEventLabel>> parse_expert_labels(std::string_view text) {
  return json::parse_json_text<std::vector<ExpertEventLabel>>(text);
}

}  // namespace venlora::geo_st
