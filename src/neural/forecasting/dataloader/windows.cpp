/*
 * Cuts a forecast frame into training windows, and helps prediction read and join per-series data.
 * build_forecast_windows splits the rows into runs of equal ids, checks and counts every run
 * before the matrix is allocated, then fills inputs, targets and tails in a second pass over the
 * same runs. That split and the binary search in last_row_of_series both need the rows sorted by
 * series id.
 */
#include "neural/forecasting/dataloader/windows.hpp"

#include <algorithm>
#include <iterator>

namespace venlora::neural {

namespace {

// The rows of one series: a run of equal ids, as the frame keeps them sorted.
struct SeriesRun {
  std::size_t begin;
  std::size_t end;
};

std::vector<SeriesRun> series_runs(const std::vector<forecasting::ForecastRow>& rows) {
  std::vector<SeriesRun> runs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Testing i == 0 first keeps rows[i - 1] in range and gives back() below a run to extend.
    if (i == 0 || rows[i].series_id != rows[i - 1].series_id) runs.push_back({i, i});
    runs.back().end = i + 1;
  }
  return runs;
}

}  // namespace

NeuralResult<ForecastWindows> build_forecast_windows(const forecasting::ForecastFrame& frame,
                                                     std::uint64_t input_size) {
  if (input_size == 0) return neural_error("input_size must be positive");
  const auto& rows = frame.rows();
  const auto runs = series_runs(rows);
  std::uint64_t windows = 0;
  for (const auto& run : runs) {
    const std::uint64_t n = run.end - run.begin;
    // Exactly input_size rows are refused too, since the one window would have no target after it;
    // this also keeps n - input_size from wrapping.
    if (n <= input_size)
      return neural_error("series '" + rows[run.begin].series_id + "' needs more than " + std::to_string(input_size) +
                          " rows");
    // With 10 rows and input_size 8, the windows starting at rows 0 and 1 predict rows 8 and 9, so
    // the run adds 2.
    windows += n - input_size;
  }
  ForecastWindows out;
  out.inputs = VL_TRY(nn::Matrix<double>::create(windows, input_size, "training windows"));
  out.targets.reserve(windows);
  std::size_t w = 0;
  for (const auto& run : runs) {
    const std::string& id = rows[run.begin].series_id;
    const std::size_t n = run.end - run.begin;
    const std::size_t width = static_cast<std::size_t>(input_size);
    // j is the target's position in its run, while w runs on across series and keeps matrix rows
    // and targets aligned.
    for (std::size_t j = width; j < n; ++j, ++w) {
      auto row = out.inputs.row(w);
      for (std::size_t k = 0; k < width; ++k) row[k] = rows[run.begin + j - width + k].target;
      out.targets.push_back(rows[run.begin + j].target);
    }
    std::vector<double> tail(width);
    for (std::size_t k = 0; k < width; ++k) tail[k] = rows[run.end - width + k].target;
    out.tails.insert_or_assign(id, std::move(tail));
  }
  out.frequency = frame.frequency();
  return out;
}

std::optional<std::pair<std::string, forecasting::ForecastRow>> last_row_of_series(
    const forecasting::ForecastFrame& frame, const std::string& series_id) {
  // The frame keeps its rows sorted by series, so the series is one run.
  const auto& rows = frame.rows();
  // Finds the first row past the series, so the row before it is the series' last one if the ids
  // match; an empty frame gives begin() and so no row.
  auto end = std::upper_bound(rows.begin(), rows.end(), series_id,
                              [](const std::string& id, const forecasting::ForecastRow& r) { return id < r.series_id; });
  if (end == rows.begin() || std::prev(end)->series_id != series_id) return std::nullopt;
  return std::pair{series_id, *std::prev(end)};
}

std::vector<forecasting::ForecastPrediction> flatten_series_predictions(
    std::vector<std::vector<forecasting::ForecastPrediction>> lists) {
  std::size_t total = 0;
  for (const auto& l : lists) total += l.size();
  std::vector<forecasting::ForecastPrediction> out;
  out.reserve(total);
  for (auto& l : lists)
    for (auto& p : l) out.push_back(std::move(p));
  return out;
}

}  // namespace venlora::neural
