#pragma once
// Training material of the window forecasters, cut from a forecast frame:
// every window of input_size consecutive targets paired with the target that
// follows it, and each series' last window (its tail), from which forecasting
// continues. Raw targets: nothing is scaled or filtered here.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "neural/error.hpp"
#include "neural/nn/matrix.hpp"

namespace venlora::neural {

struct ForecastWindows {
  // One row of input_size raw targets per window (oldest first), series by
  // series in id order, windows by position; each window's next target beside.
  nn::Matrix<double> inputs;
  std::vector<double> targets;
  // Each series' last input_size targets, oldest first.
  std::map<std::string, std::vector<double>> tails;
  forecasting::ForecastFrequency frequency;

  std::size_t size() const { return targets.size(); }
};

// Fails with "input_size must be positive", or for the first series with no
// more than input_size rows with "series '<id>' needs more than <n> rows".
NeuralResult<ForecastWindows> build_forecast_windows(const forecasting::ForecastFrame& frame,
                                                     std::uint64_t input_size);

// The series' last row in the frame's order (a copy), or nothing.
std::optional<std::pair<std::string, forecasting::ForecastRow>> last_row_of_series(
    const forecasting::ForecastFrame& frame, const std::string& series_id);

// The per-series lists concatenated in order.
std::vector<forecasting::ForecastPrediction> flatten_series_predictions(
    std::vector<std::vector<forecasting::ForecastPrediction>> lists);

}  // namespace venlora::neural
