/*
 * Translates objective texts to kinds and back; the three spellings of the combined objective
 * become one kind, so name() returns "rmse_wape" for each.
 */
#include "forecasting/objective.hpp"

#include <fmt/format.h>

#include "forecasting/frequency.hpp"

namespace venlora::forecasting {

CoreResult<ForecastObjective> ForecastObjective::parse(std::string_view text) {
  if (text == "rmse") return ForecastObjective{Kind::kRmse};
  if (text == "wape") return ForecastObjective{Kind::kWape};
  if (text == "rmse_wape" || text == "rmse+wape" || text == "rmse-wape") return ForecastObjective{Kind::kRmseWape};
  return invalid_input(
      fmt::format("unknown forecast objective {}; expected 'rmse', 'wape', or 'rmse_wape'", quote_text(text)));
}

std::string_view ForecastObjective::name() const {
  switch (kind) {
    case Kind::kRmse: return "rmse";
    case Kind::kWape: return "wape";
    case Kind::kRmseWape: return "rmse_wape";
  }
  // Reached only if kind holds a value outside its enumerators; the function must still return
  // something.
  return "rmse_wape";
}

}  // namespace venlora::forecasting
