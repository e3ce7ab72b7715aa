/*
 * Turns the naive and seasonal naive forecasters into JSON records and back, as text or as
 * artifact files. One write and one read function per forecaster define its record; the text
 * functions and the artifact codecs wrap those same functions, so text and files share a format.
 * Reading fills a local forecaster and moves it to the caller's only on success. Loading a file
 * goes one step further and asks the forecaster whether it could forecast from the state it was
 * given.
 */
#include "forecasting/local/forecasters/naive_json.hpp"

#include "forecasting/local/fitted/fitted_local_state_json.hpp"
#include "support/json/artifact.hpp"
#include "support/json/record.hpp"

namespace venlora::forecasting::local {

void write_naive_forecaster(json::Writer& w, const NaiveForecaster& f) {
  w.begin_object();
  w.key("fitted");
  write_optional_fitted_local_state(w, f.fitted);
  w.end_object();
}

void write_seasonal_naive_forecaster(json::Writer& w, const SeasonalNaiveForecaster& f) {
  w.begin_object();
  w.field_u64("season_length", f.season_length);
  w.key("fitted");
  write_optional_fitted_local_state(w, f.fitted);
  w.end_object();
}

json::JsonStatus read_naive_forecaster(json::Reader& r, NaiveForecaster& out) {
  static constexpr std::string_view kKeys[] = {"fitted"};
  static constexpr json::Presence kPresence[] = {json::Presence::optional};
  const json::RecordShape shape{"struct NaiveForecaster", kKeys, kPresence};
  NaiveForecaster f;
  // The first callback reads the value of a present key, the second leaves the state empty. An
  // error returns from here, before out is touched, so the caller's forecaster keeps its old
  // contents.
  VL_CHECK(json::read_record(
      r, shape, [&](json::Reader& rr, std::size_t) { return read_optional_fitted_local_state(rr, f.fitted); },
      [&](std::size_t) { f.fitted.reset(); }));
  out = std::move(f);
  return {};
}

json::JsonStatus read_seasonal_naive_forecaster(json::Reader& r, SeasonalNaiveForecaster& out) {
  // The read callback gets a position in this list, so the order is tied to the test below: 0 is
  // season_length, anything else is fitted. kPresence runs parallel to it and must change with it.
  static constexpr std::string_view kKeys[] = {"season_length", "fitted"};
  static constexpr json::Presence kPresence[] = {json::Presence::required, json::Presence::optional};
  const json::RecordShape shape{"struct SeasonalNaiveForecaster", kKeys, kPresence};
  SeasonalNaiveForecaster f;
  VL_CHECK(json::read_record(
      r, shape,
      [&](json::Reader& rr, std::size_t i) -> json::JsonStatus {
        if (i == 0) return rr.read_u64(f.season_length, "u64");
        return read_optional_fitted_local_state(rr, f.fitted);
      },
      [&](std::size_t) { f.fitted.reset(); }));
  out = std::move(f);
  return {};
}

namespace {

template <class T, class Read>
json::JsonResult<T> parse_whole(std::string_view text, Read&& read) {
  json::Reader r(text);
  T out;
  VL_CHECK(read(r, out));
  // Must follow the read: the record may end before the text does, and {"fitted":null} 7 has to
  // fail although its record is complete.
  VL_CHECK(r.finish());
  return out;
}

}  // namespace

json::JsonResult<NaiveForecaster> parse_naive_forecaster_json(std::string_view text) {
  return parse_whole<NaiveForecaster>(text, [](json::Reader& r, NaiveForecaster& f) { return read_naive_forecaster(r, f); });
}

json::JsonResult<SeasonalNaiveForecaster> parse_seasonal_naive_forecaster_json(std::string_view text) {
  return parse_whole<SeasonalNaiveForecaster>(
      text, [](json::Reader& r, SeasonalNaiveForecaster& f) { return read_seasonal_naive_forecaster(r, f); });
}

std::string naive_forecaster_json(const NaiveForecaster& f) {
  std::string out;
  // A starting capacity, not a limit; a fitted state with long histories makes the string grow.
  out.reserve(128);
  json::Writer w(out);
  write_naive_forecaster(w, f);
  return out;
}

std::string seasonal_naive_forecaster_json(const SeasonalNaiveForecaster& f) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  write_seasonal_naive_forecaster(w, f);
  return out;
}

namespace {

// Gives the generic artifact functions the record functions of one type, as static members they
// can call without an object.
struct NaiveArtifactCodec {
  static json::JsonStatus read(json::Reader& r, NaiveForecaster& out) { return read_naive_forecaster(r, out); }
  static void write(json::Writer& w, const NaiveForecaster& f) { write_naive_forecaster(w, f); }
};
struct SeasonalNaiveArtifactCodec {
  static json::JsonStatus read(json::Reader& r, SeasonalNaiveForecaster& out) {
    return read_seasonal_naive_forecaster(r, out);
  }
  static void write(json::Writer& w, const SeasonalNaiveForecaster& f) { write_seasonal_naive_forecaster(w, f); }
};

}  // namespace

json::ArtifactStatus save_artifact(const std::string& path, const NaiveForecaster& f) {
  return json::save_artifact<NaiveForecaster, NaiveArtifactCodec>(path, f, json::Layout::compact);
}

json::ArtifactStatus save_artifact(const std::string& path, const SeasonalNaiveForecaster& f) {
  return json::save_artifact<SeasonalNaiveForecaster, SeasonalNaiveArtifactCodec>(path, f, json::Layout::compact);
}

// Overloads cannot differ by return type alone, so the unnamed tag argument picks the forecaster
// to load.
json::ArtifactResult<NaiveForecaster> load_artifact(std::type_identity<NaiveForecaster>, const std::string& path) {
  auto loaded = json::load_artifact<NaiveForecaster, NaiveArtifactCodec>(path);
  if (!loaded) return loaded;
  // A refused state is reported as a JsonError inside an ArtifactError, so callers handle it like
  // any other failed load.
  if (auto usable = loaded->check_stored_state(); !usable)
    return std::unexpected(json::ArtifactError{json::JsonError{usable.error().message(), 0, 0}});
  return loaded;
}

json::ArtifactResult<SeasonalNaiveForecaster> load_artifact(std::type_identity<SeasonalNaiveForecaster>,
                                                           const std::string& path) {
  auto loaded = json::load_artifact<SeasonalNaiveForecaster, SeasonalNaiveArtifactCodec>(path);
  if (!loaded) return loaded;
  // A loaded forecaster forecasts: its first forecast's refusal of the state alone comes now.
  if (auto usable = loaded->check_stored_state(); !usable)
    return std::unexpected(json::ArtifactError{json::JsonError{usable.error().message(), 0, 0}});
  return loaded;
}

}  // namespace venlora::forecasting::local
