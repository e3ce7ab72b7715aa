// The artifact of the piecewise-linear seasonal forecaster: an envelope
// {kind, schema_version, model} around the forecaster record {config,
// fitted}, read in one pass without a value tree.
#include <fmt/format.h>

#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/local/piecewise/records/piecewise_json.hpp"
#include "support/json/record.hpp"

namespace venlora::forecasting::local {
namespace {

// Writes a forecaster as one JSON envelope and reads it back into a checked forecaster. Writing
// tests the fitted numbers first and then streams the members by hand; reading goes through the
// two record declarations below, from envelope to model to config and fitted state. The loaded
// artifact then passes the kind, schema version, configuration and fitted state checks in that
// order, and a failure at any step returns an error in place of a forecaster.
struct PiecewiseLinearSeasonalArtifact {
  std::string kind;
  std::uint32_t schema_version = 0;
  PiecewiseLinearSeasonalForecaster model;
};

}  // namespace
}  // namespace venlora::forecasting::local

namespace venlora::json {

template <>
struct RecordTraits<pwl::PiecewiseLinearSeasonalForecaster> {
  using F = pwl::PiecewiseLinearSeasonalForecaster;
  static constexpr std::string_view name = "PiecewiseLinearSeasonalForecaster";
  static constexpr auto fields = std::tuple{
      required("config", &F::config),
      optional("fitted", &F::fitted),
  };
};

template <>
struct RecordTraits<pwl::PiecewiseLinearSeasonalArtifact> {
  using A = pwl::PiecewiseLinearSeasonalArtifact;
  static constexpr std::string_view name = "PiecewiseLinearSeasonalArtifact";
  static constexpr auto fields = std::tuple{
      required("kind", &A::kind),
      required("schema_version", &A::schema_version),
      required("model", &A::model),
  };
};

}  // namespace venlora::json

namespace venlora::forecasting::local {

CoreResult<std::string> PiecewiseLinearSeasonalForecaster::to_json() const {
  if (fitted) VL_CHECK(check_storable_piecewise_state(*fitted));
  std::string out;
  // The frames dominate: about 80 bytes per row, twice over.
  std::size_t rows = fitted ? fitted->frame.row_count() + (fitted->history_frame ? fitted->history_frame->row_count() : 0) : 0;
  // A size hint, not a limit: 1000 frame rows plus 1000 history rows reserve 4096 + 96 * 2000 =
  // 196096 bytes, and the string still grows if more is needed.
  out.reserve(4096 + 96 * rows);
  json::Writer w(out);
  w.begin_object();
  w.field_string("kind", kArtifactKind);
  w.field_u64("schema_version", kSchemaVersion);
  w.key("model");
  json::Codec<PiecewiseLinearSeasonalForecaster>::write(w, *this);
  w.end_object();
  return out;
}

CoreResult<PiecewiseLinearSeasonalForecaster> PiecewiseLinearSeasonalForecaster::from_json(std::string_view text) {
  json::Reader reader(text);
  // The depth limit covers skipped members too.
  reader.count_skipped_nesting(true);
  PiecewiseLinearSeasonalArtifact artifact;
  json::JsonStatus read = json::Codec<PiecewiseLinearSeasonalArtifact>::read(reader, artifact);
  if (read) read = reader.finish();
  if (!read) return invalid_input("failed to parse piecewise linear seasonal artifact: " + read.error().message());
  // The whole model has been read by now, so a foreign artifact whose model does not parse gets
  // the parse error above and not this one.
  if (artifact.kind != kArtifactKind)
    return invalid_input("unsupported piecewise linear seasonal artifact kind " + quote_text(artifact.kind));
  if (artifact.schema_version != kSchemaVersion)
    return invalid_input(fmt::format("unsupported piecewise linear seasonal artifact schema_version {}", artifact.schema_version));
  // The configuration goes first because the state check derives the expected column count from
  // it.
  VL_CHECK(artifact.model.config.validate());
  if (artifact.model.fitted) VL_CHECK(check_loaded_piecewise_state(*artifact.model.fitted, artifact.model.config));
  // A member of a local is not moved implicitly on return, so without std::move the frames would
  // be copied.
  return std::move(artifact.model);
}

}  // namespace venlora::forecasting::local
