/*
 * Maps forecast rows, metadata and frames to JSON through field tables that pair each key with a
 * member. Writing walks a finished frame and emits its three members. Reading fills a plain holder
 * first and then hands it to ForecastFrame::create, so a frame leaves the reader only after the
 * frame checks. The text parser wraps that reader and also requires the input to end after the
 * record.
 */
#include "forecasting/schema_json.hpp"

#include <map>

#include "support/json/record.hpp"

namespace venlora::json {

using forecasting::ForecastFrameMetadata;
using forecasting::ForecastRow;

template <>
struct RecordTraits<ForecastRow> {
  static constexpr std::string_view name = "ForecastRow";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields = std::tuple{
      required("series_id", &ForecastRow::series_id),
      required<RecordTimestampCodec>("timestamp", &ForecastRow::timestamp),
      required<NullableF64Codec>("target", &ForecastRow::target),
      // A repeated covariate name keeps the later value.
      defaulted<MapCodec<std::string, double, NullableF64Codec>>("covariates", &ForecastRow::covariates),
  };
};

// The three names may be absent from the object form, but the array form
// must reach them: only the flags, which have defaults, may be left off.
template <>
struct RecordTraits<ForecastFrameMetadata> {
  static constexpr std::string_view name = "ForecastFrameMetadata";
  static constexpr bool duplicate_at_key_end = true;
  // An object holding just the three covariate lists, even empty ones, is enough: the names stay
  // unset and the flags stay false.
  static constexpr auto fields = std::tuple{
      optional("timestamp_col", &ForecastFrameMetadata::timestamp_col),
      optional("target_col", &ForecastFrameMetadata::target_col),
      optional("series_id_col", &ForecastFrameMetadata::series_id_col),
      required("static_covariates", &ForecastFrameMetadata::static_covariates),
      required("known_future_covariates", &ForecastFrameMetadata::known_future_covariates),
      required("historical_covariates", &ForecastFrameMetadata::historical_covariates),
      defaulted("allow_irregular", &ForecastFrameMetadata::allow_irregular),
      defaulted("allow_missing_targets", &ForecastFrameMetadata::allow_missing_targets),
      defaulted("allow_missing_covariates", &ForecastFrameMetadata::allow_missing_covariates),
  };
};

// These definitions match the extern template declarations in the header; without them, users of
// the codecs would fail to link. They must follow the field tables they instantiate.
template struct DeclaredCodec<ForecastRow>;
template struct DeclaredCodec<ForecastFrameMetadata>;

}  // namespace venlora::json

namespace venlora::forecasting {

namespace {

// A frame's members as read, before the frame checks.
struct FrameParts {
  // ForecastFrame has no default constructor, so a reader cannot fill one in place; these members
  // take the values until create runs.
  std::vector<ForecastRow> rows;
  ForecastFrequency frequency;
  ForecastFrameMetadata metadata;
};

}  // namespace

}  // namespace venlora::forecasting

template <>
struct venlora::json::RecordTraits<venlora::forecasting::FrameParts> {
  using Parts = forecasting::FrameParts;
  static constexpr std::string_view name = "ForecastFrame";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields = std::tuple{
      required("rows", &Parts::rows),
      required("frequency", &Parts::frequency),
      required("metadata", &Parts::metadata),
  };
};

namespace venlora::forecasting {

void write_forecast_row(json::Writer& w, const ForecastRow& row) { json::Codec<ForecastRow>::write(w, row); }

// The keys are spelled out by hand and must stay equal, in name and order, to the field table of
// FrameParts, which reads them back.
void write_forecast_frame(json::Writer& w, const ForecastFrame& frame) {
  w.begin_object();
  w.key("rows");
  json::Codec<std::vector<ForecastRow>>::write(w, frame.rows());
  w.key("frequency");
  json::Codec<ForecastFrequency>::write(w, frame.frequency());
  w.key("metadata");
  json::Codec<ForecastFrameMetadata>::write(w, frame.metadata());
  w.end_object();
}

std::string write_forecast_frame(const ForecastFrame& frame) {
  std::string out;
  json::Writer w(out);
  write_forecast_frame(w, frame);
  return out;
}

// Rows come back in input order, with no sorting and no check for duplicates or spacing.
json::JsonStatus read_forecast_rows(json::Reader& r, std::vector<ForecastRow>& out) {
  return json::Codec<std::vector<ForecastRow>>::read(r, out);
}

json::JsonResult<ForecastFrame> read_forecast_frame(json::Reader& r) {
  FrameParts parts;
  VL_CHECK(json::Codec<FrameParts>::read(r, parts));
  // Rows may change order here: input series b, a comes out as a, b.
  auto frame = ForecastFrame::create(std::move(parts.rows), parts.frequency, std::move(parts.metadata));
  // std::get throws unless the error holds InvalidInput, so create must fail with no other kind.
  if (!frame) return std::unexpected(r.error(std::get<InvalidInput>(frame.error().value).message));
  return std::move(*frame);
}

CoreResult<ForecastFrame> parse_forecast_frame_json(std::string_view text) {
  json::Reader reader(text);
  auto frame = read_forecast_frame(reader);
  if (frame) {
    auto end = reader.finish();
    if (!end) return std::unexpected(CoreError::serialization(std::move(end).error()));
    return std::move(*frame);
  }
  // A broken frame rule therefore reaches the caller as a serialization error, not as
  // InvalidInput.
  return std::unexpected(CoreError::serialization(std::move(frame).error()));
}

}  // namespace venlora::forecasting
