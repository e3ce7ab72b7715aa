/*
 * Copies the covariates out of the frame's rows, so the map does not refer back to the frame.
 */
#include "py/forecasting/known_future.hpp"

namespace venlora::py {

KnownFutureMap known_future_of(const forecasting::ForecastFrame& frame) {
  KnownFutureMap out;
  for (const auto& row : frame.rows()) out[{row.series_id, row.timestamp}] = row.covariates;
  return out;
}

}  // namespace venlora::py
