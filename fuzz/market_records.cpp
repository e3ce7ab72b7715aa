// Market records and expert inputs: a text that reads as a market model writes
// a text that reads back to the same model and the same text; the expert
// prior and label readers refuse what they cannot read with an error, never
// reading past the text; and every view of a read model answers with rows or
// an error, whatever lists the record holds, never reading outside them; the
// nowcast of a fitted record, which takes no argument, answers with rows.
#include "geo_st/market/records/model_json.hpp"
#include "geo_st/market/views/explorer.hpp"
#include "geo_st/market/views/forecast.hpp"
#include "harness.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)geo_st::parse_expert_priors(text);
  (void)geo_st::parse_expert_labels(text);
  auto model = geo_st::market_model_from_json(text);
  if (!model) return 0;
  // Every number read is finite, so the written text reads back.
  const std::string written = geo_st::market_model_to_json(*model);
  auto again = geo_st::market_model_from_json(written);
  fuzz::check(again.has_value(), "a written market model reads back", written);
  fuzz::check(*again == *model, "a market model survives its round trip", written);
  fuzz::check(geo_st::market_model_to_json(*again) == written, "a market model writes the same text twice", written);
  fuzz::check(geo_st::checked_market_model_json(*model).has_value(), "a read market model passes the save check",
              written);

  // The views on the record as it was read; a horizon of a few steps keeps
  // each input quick.
  const auto& m = *model;
  const std::optional<geo_st::MarketRows> calendar =
      m.last_calendar.empty() ? std::nullopt : std::optional(geo_st::MarketRows(3, m.last_calendar));
  (void)geo_st::market_forecast(m, 3, calendar);
  (void)geo_st::market_weekly_rollups(m, 3, calendar);
  auto nowcast = geo_st::market_nowcast(m);
  // A finite stored value can still take the nowcast past the double range
  // (a log level of 700): that is refused by the lane, never answered.
  if (!m.lane_ids.empty() && !m.primary_history.empty())
    fuzz::check(nowcast.has_value() || (nowcast.error().is_invalid_frame() &&
                                        nowcast.error().message().contains("market nowcast of lane '")),
                "a read fitted market model nowcasts", nowcast ? std::string() : nowcast.error().message());
  (void)geo_st::market_explorer(m, 2);
  (void)geo_st::market_relationships(m);
  return 0;
}
