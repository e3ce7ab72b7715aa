/*
 * Guards forecasts against horizons that cannot be dated or held in memory, turning each case into
 * an invalid-input error before or at allocation.
 */
#include "forecasting/local/fitted/predict_local_states.hpp"

#include <new>

#include <fmt/format.h>

#include "support/memory.hpp"

namespace venlora::forecasting::local {

namespace {

// Largest step handed to step_timestamp; longer horizons are refused after that step is tested.
constexpr std::uint64_t kMaxSteps = 2'147'483'647u;

}  // namespace

CoreError prediction_memory_error(std::size_t series_count, std::uint64_t horizon) {
  return CoreError::invalid_input(fmt::format(
      "forecast horizon {} for {} series needs more prediction rows than can be held in memory", horizon, series_count));
}

CoreResult<void> check_step_timestamps(ForecastFrequency frequency, const Timestamp& anchor, std::uint64_t horizon) {
  // Step timestamps grow with the step, so the last representable step decides.
  std::uint64_t last = horizon < kMaxSteps ? horizon : kMaxSteps;
  // Runs before the size test so that a timestamp error takes precedence: a horizon of
  // 3,000,000,000 first tries step 2,147,483,647.
  VL_CHECK(frequency.step_timestamp(anchor, last));
  if (horizon > kMaxSteps) return invalid_input("forecast horizon is too large");
  return {};
}

CoreResult<void> check_prediction_capacity(std::size_t series_count, std::uint64_t horizon) {
  if (series_count == 0) return {};
  // Counts each prediction together with its entry in the buffer of means.
  const std::uint64_t per_row = sizeof(ForecastPrediction) + sizeof(double);
  const std::uint64_t limit = memory::physical_memory_bytes() / per_row;
  // Dividing avoids overflow in series times horizon, and the early return rules out a zero
  // divisor. With a limit of 1000 rows, 4 series may have 250 steps each.
  if (horizon > limit / series_count) return std::unexpected(prediction_memory_error(series_count, horizon));
  return {};
}

CoreResult<void> check_forecast_steps_capacity(std::uint64_t horizon, std::uint64_t bytes_per_step) {
  // Zero bytes per step passes at once, which also keeps the division defined.
  if (bytes_per_step == 0 || horizon <= memory::physical_memory_bytes() / bytes_per_step) return {};
  return invalid_input(fmt::format("forecast horizon {} needs more memory than is available", horizon));
}

CoreResult<std::vector<double>> allocate_means(std::uint64_t count) {
  try {
    return std::vector<double>(count);
  } catch (const std::bad_alloc&) {
    return invalid_input(fmt::format("forecast horizon {} needs more memory than is available", count));
  } catch (const std::length_error&) {
    return invalid_input(fmt::format("forecast horizon {} needs more memory than is available", count));
  }
}

}  // namespace venlora::forecasting::local
