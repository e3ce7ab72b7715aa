/*
 * Lists the three required members of a ReconciliationReport with their JSON keys, then
 * instantiates the codec once, so that files seeing the header's extern template link to this copy
 * instead of generating their own.
 */
#include "forecasting/hierarchy/reconcile_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<forecasting::hierarchy::ReconciliationReport> {
  using R = forecasting::hierarchy::ReconciliationReport;
  static constexpr std::string_view name = "ReconciliationReport";
  static constexpr auto fields = std::tuple{required("backend_requested", &R::backend_requested),
                                            required("backend_selected", &R::backend_selected),
                                            required("value", &R::value)};
};

template struct DeclaredCodec<forecasting::hierarchy::ReconciliationReport>;

}  // namespace venlora::json
