/*
 * Maps the kriging result structs to JSON through tables that pair each key with a struct member.
 * The record types nest: a fit holds a config and its bins, and the leave-one-out result holds an
 * error summary and its predictions. The variogram model is the one member with a hand-written
 * codec, since it travels as a name that has to be parsed. The traits must stand before the
 * explicit instantiations at the end, which generate the codecs from them.
 */
#include "geostats/kriging/report_json.hpp"

#include <string>

#include <fmt/format.h>

#include "support/json/record.hpp"

namespace venlora::json {

namespace gk = geostats::kriging;

namespace {

// A model is its lower-case name; every spelling the Python option accepts
// reads back.
struct VariogramModelNameCodec {
  // Names the expected type in the error from_value gives for a value that is not a string.
  static constexpr std::string_view word = "a string";
  // Both read paths end here, so they accept the same spellings and word a bad name alike. The
  // lookup sees only the normalised name, and the error quotes that form rather than the text as
  // it was given.
  static Result<gk::VariogramModel, std::string> parse(std::string_view text) {
    const std::string n = gk::normalize_kriging_name(text);
    if (auto m = gk::variogram_model_from_name(n)) return *m;
    return std::unexpected(fmt::format("unsupported kriging variogram_model {}; expected {}", n,
                                       geostats::variogram_model_names()));
  }
  // The model is assigned only after parsing succeeds, so a failed read leaves out as it was.
  static JsonStatus read(Reader& r, gk::VariogramModel& out) {
    std::string text;
    VL_CHECK(r.read_string(text));
    auto model = parse(text);
    if (!model) return std::unexpected(r.error(model.error()));
    out = *model;
    return {};
  }
  // The type check must come first, because as_string is meant for string values only.
  static JsonStatus from_value(const Value& v, gk::VariogramModel& out) {
    if (!v.is_string()) return std::unexpected(value_invalid_type(v, word));
    auto model = parse(v.as_string());
    if (!model) return std::unexpected(value_error(model.error()));
    out = *model;
    return {};
  }
  static void write(Writer& w, const gk::VariogramModel& m) { w.string(m.name()); }
};

}  // namespace

template <>
struct UnitEnumTraits<gk::KrigingDrift> {
  using D = gk::KrigingDrift;
  // The count is part of the type: a third drift needs a larger number here as well as its own
  // pair, or the initializer does not compile.
  static constexpr std::array<std::pair<std::string_view, D>, 2> variants{
      {{"ordinary", D::Ordinary}, {"linear", D::Linear}}};
};

template <>
struct RecordTraits<gk::KrigingConfig> {
  using C = gk::KrigingConfig;
  static constexpr std::string_view name = "KrigingConfig";
  // Keys are listed in sorted order, so a new one goes in its place and not at the end:
  // "max_distance" stands before "max_neighbors" because d sorts before n. Only the two
  // neighbourhood limits may be absent.
  static constexpr auto fields = std::tuple{required("anisotropy_angle_degrees", &C::anisotropy_angle_degrees),
                                            required("anisotropy_scaling", &C::anisotropy_scaling),
                                            required("drift", &C::drift),
                                            optional("max_distance", &C::max_distance),
                                            optional("max_neighbors", &C::max_neighbors),
                                            required<U64Codec>("min_neighbors", &C::min_neighbors),
                                            required("nugget", &C::nugget),
                                            required("range", &C::range),
                                            required("sill", &C::sill),
                                            required<VariogramModelNameCodec>("variogram_model", &C::variogram_model)};
};

template <>
struct RecordTraits<gk::EmpiricalVariogramBin> {
  using B = gk::EmpiricalVariogramBin;
  static constexpr std::string_view name = "EmpiricalVariogramBin";
  // The order follows the keys and not the struct, which declares lag_min first.
  static constexpr auto fields =
      std::tuple{required("lag_center", &B::lag_center),         required("lag_max", &B::lag_max),
                 required("lag_min", &B::lag_min),               required("mean_distance", &B::mean_distance),
                 required<U64Codec>("pair_count", &B::pair_count), required("semivariance", &B::semivariance)};
};

template <>
struct RecordTraits<gk::EmpiricalVariogram> {
  using V = gk::EmpiricalVariogram;
  static constexpr std::string_view name = "EmpiricalVariogram";
  // Wraps the bins in an object with one key instead of giving a bare array.
  static constexpr auto fields = std::tuple{required("bins", &V::bins)};
};

template <>
struct RecordTraits<gk::KrigingVariogramFit> {
  using F = gk::KrigingVariogramFit;
  static constexpr std::string_view name = "KrigingVariogramFit";
  // The nested forms come from the traits above, so a changed key there changes the JSON of a fit
  // too.
  static constexpr auto fields = std::tuple{required("bins", &F::bins), required("config", &F::config),
                                            required("weighted_sse", &F::weighted_sse)};
};

template <>
struct RecordTraits<gk::KrigingPrediction> {
  using P = gk::KrigingPrediction;
  static constexpr std::string_view name = "KrigingPrediction";
  // The two arrays have to be read in step, as weights[k] belongs to neighbor_indices[k] and
  // nothing in the JSON repeats that link.
  static constexpr auto fields =
      std::tuple{required("mean", &P::mean),       required("neighbor_indices", &P::neighbor_indices),
                 required("variance", &P::variance), required("weights", &P::weights),
                 required("x", &P::x),             required("y", &P::y)};
};

template <>
struct RecordTraits<gk::KrigingErrorSummary> {
  using S = gk::KrigingErrorSummary;
  static constexpr std::string_view name = "KrigingErrorSummary";
  // A key that is a prefix of another sorts first, hence "rmse" before "rmse_standardized_error".
  static constexpr auto fields =
      std::tuple{required("average_variance", &S::average_variance),
                 required("interval_coverage_95", &S::interval_coverage_95),
                 required("mae", &S::mae),
                 required("max_abs_standardized_error", &S::max_abs_standardized_error),
                 required("mean_error", &S::mean_error),
                 required("mean_standardized_error", &S::mean_standardized_error),
                 required<U64Codec>("observation_count", &S::observation_count),
                 required("rmse", &S::rmse),
                 required("rmse_standardized_error", &S::rmse_standardized_error)};
};

template <>
struct RecordTraits<gk::KrigingLeaveOneOutDiagnostics> {
  using D = gk::KrigingLeaveOneOutDiagnostics;
  static constexpr std::string_view name = "KrigingLeaveOneOutDiagnostics";
  // The key "diagnostics" stands for the member called summary, so the two names differ and
  // renaming the member must leave the key alone.
  static constexpr auto fields =
      std::tuple{required("diagnostics", &D::summary), required("predictions", &D::predictions)};
};

// These match the extern template declarations in the header, which stop other translation units
// from instantiating the codecs themselves; dropping one here leaves its users without a
// definition at link time. KrigingErrorSummary has no such pair and is reached as a member of the
// leave-one-out record.
template struct DeclaredCodec<gk::KrigingConfig>;
template struct DeclaredCodec<gk::EmpiricalVariogramBin>;
template struct DeclaredCodec<gk::EmpiricalVariogram>;
template struct DeclaredCodec<gk::KrigingVariogramFit>;
template struct DeclaredCodec<gk::KrigingPrediction>;
template struct DeclaredCodec<gk::KrigingLeaveOneOutDiagnostics>;

}  // namespace venlora::json
