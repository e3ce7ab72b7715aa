/*
 * Describes the spillover records to the JSON library as tables that pair each key with a member,
 * so one declaration serves reading and writing. The exception is an adjacent pair, which goes
 * through a codec of its own: it writes a bare array and delegates reading to the pair's table.
 * The diagnostics table names that codec for its pair list, and the writer at the end starts from
 * the diagnostics table.
 */
#include "geo_causal/spillover/spillover_json.hpp"

#include <tuple>

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_causal::AdjacentPair> {
  using P = geo_causal::AdjacentPair;
  static constexpr std::string_view name = "AdjacentPair";
  // The order here is also the element order of the array form, so moving a field changes which
  // array position is read into it.
  static constexpr auto fields = std::tuple{
      json::required("from_unit", &P::from_unit),
      json::required("to_unit", &P::to_unit),
      json::required("weight", &P::weight),
  };
};

}  // namespace venlora::json

namespace venlora::geo_causal::detail {

// A pair is written as the array [from_unit, to_unit, weight]; reading takes
// the record's sequence form, which is the same text.
struct AdjacentPairCodec {
  static json::JsonStatus read(json::Reader& r, AdjacentPair& out) { return json::Codec<AdjacentPair>::read(r, out); }
  static json::JsonStatus from_value(const json::Value& v, AdjacentPair& out) {
    return json::Codec<AdjacentPair>::from_value(v, out);
  }
  static void write(json::Writer& w, const AdjacentPair& p) {
    // Written by hand in the order of the record's fields: a pair from "a" to "b" with weight 0.5
    // becomes ["a", "b", 0.5].
    w.begin_array();
    w.string(p.from_unit);
    w.string(p.to_unit);
    w.f64(p.weight);
    w.end_array();
  }
};

}  // namespace venlora::geo_causal::detail

namespace venlora::json {

template <>
struct RecordTraits<geo_causal::SpilloverDiagnostics> {
  using S = geo_causal::SpilloverDiagnostics;
  static constexpr std::string_view name = "SpilloverDiagnostics";
  // Exposures that overflow are written as null and read back as NaN.
  static constexpr auto fields = std::tuple{
      json::required<VecCodec<geo_causal::AdjacentPair, geo_causal::detail::AdjacentPairCodec>>(
          "adjacent_treated_control_pairs", &S::adjacent_treated_control_pairs),
      json::optional("min_treated_control_distance", &S::min_treated_control_distance),
      json::optional("mean_treated_control_distance", &S::mean_treated_control_distance),
      json::required<NullableF64Codec>("treated_weight_exposure", &S::treated_weight_exposure),
      json::required<NullableF64Codec>("control_weight_exposure", &S::control_weight_exposure),
      json::required("warnings", &S::warnings),
  };
};

// The one instantiation behind the header's extern template declaration; without it, code that
// includes the header would not link.
template struct DeclaredCodec<geo_causal::SpilloverDiagnostics>;

}  // namespace venlora::json

namespace venlora::geo_causal {

std::string write_spillover_diagnostics(const SpilloverDiagnostics& diagnostics) {
  return json::to_json(diagnostics, json::Layout::pretty);
}

}  // namespace venlora::geo_causal
