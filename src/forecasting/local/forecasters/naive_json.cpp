#include "forecasting/local/forecasters/naive_json.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "forecasting/local/fitted/fitted_local_state_json.hpp"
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
  VL_CHECK(json::read_record(
      r, shape, [&](json::Reader& rr, std::size_t) { return read_optional_fitted_local_state(rr, f.fitted); },
      [&](std::size_t) { f.fitted.reset(); }));
  out = std::move(f);
  return {};
}

json::JsonStatus read_seasonal_naive_forecaster(json::Reader& r, SeasonalNaiveForecaster& out) {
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

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace

Result<std::string, IoError> read_artifact_text(const std::string& path) {
  json::FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(IoError::from_errno(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::unexpected(IoError::from_errno(errno ? errno : EIO));
  // Artifacts are UTF-8 text: anything else fails at the read, before parsing.
  if (!valid_utf8(text))
    return std::unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"});
  return text;
}

Status<IoError> save_artifact_text(const std::string& path, std::string_view text) {
  return json::write_file_atomically(path, text);
}

}  // namespace venlora::forecasting::local
