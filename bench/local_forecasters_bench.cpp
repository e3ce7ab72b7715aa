// Times the local forecasters' fit and predict on a panel written by
// bench/compare_classical.py (CSV rows "series_id,index,value", one run per
// series in time order) and writes the forecasts for its accuracy table.
//
//   bench_local_forecasters_bench PANEL.csv MODEL THREADS HORIZON [FORECASTS.csv]
//
// MODEL is seasonal_naive, optimized_theta, auto_ets or auto_arima. Prints
// one line: model, threads, series, fit and predict seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forecasting/local/forecasters/local_forecaster.hpp"
#include "support/parallel.hpp"

using namespace venlora;
using namespace venlora::forecasting;
using namespace venlora::forecasting::local;

namespace {

// Turns the integer index of each row into a date counted in days from 1 January 2000: index 0 is
// that day and index 31 is 1 February. If the frame rejects the rows, the program ends here with
// status 2.
ForecastFrame read_panel(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::vector<ForecastRow> rows;
  const auto start = datetime::DateTime::from_parts(2000, 1, 1).value();
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string id, index, value;
    std::getline(ss, id, ',');
    std::getline(ss, index, ',');
    std::getline(ss, value, ',');
    // Blank lines and the header must be dropped before the conversions below, since stoll would
    // throw on the word "index".
    if (id.empty() || id == "series_id") continue;
    // One index step is 86,400 seconds, which has to agree with the daily frequency given to the
    // frame.
    auto t = start.add_seconds(std::stoll(index) * 86'400).value();
    rows.push_back(ForecastRow::make(id, t, std::stod(value)));
  }
  auto frame = ForecastFrame::create(std::move(rows), ForecastFrequency::daily(), {});
  if (!frame) {
    std::fprintf(stderr, "panel: %s\n", frame.error().message().c_str());
    std::exit(2);
  }
  return std::move(*frame);
}

// The value 12 goes to three of the four models; change it in all three places to keep their
// results comparable. An unknown name ends the program with status 2, the status also used for bad
// usage and a rejected panel, while a failed fit or predict gives 1.
LocalForecaster make(const std::string& model) {
  if (model == "seasonal_naive") return SeasonalNaiveForecaster::create(12).value();
  if (model == "optimized_theta")
    return OptimizedThetaForecaster::create(kDefaultThetaGrid, kDefaultThetaAlphaGrid,
                                            theta_multiplicative_seasonality(12).value())
        .value();
  if (model == "auto_ets") return AutoEtsForecaster::with_default_grids(12).value();
  if (model == "auto_arima") return AutoARIMAForecaster::create(3, 1, 2).value();
  std::fprintf(stderr, "unknown model %s\n", model.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PANEL.csv MODEL THREADS HORIZON [FORECASTS.csv]\n", argv[0]);
    return 2;
  }
  ForecastFrame frame = read_panel(argv[1]);
  const std::string model = argv[2];
  const std::size_t threads = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t horizon = std::strtoull(argv[4], nullptr, 10);
  parallel::Pool pool(threads);
  // The model is built before the clock starts, so its construction is in neither figure.
  LocalForecaster f = make(model);
  double fit_seconds = 0.0;
  double predict_seconds = 0.0;
  ForecastResult result;
  pool.run([&] {
    auto t0 = std::chrono::steady_clock::now();
    // Fitting works on f itself, and predict then takes the same object, so the order cannot be
    // swapped.
    auto fitted = fit(f, frame);
    auto t1 = std::chrono::steady_clock::now();
    if (!fitted) {
      std::fprintf(stderr, "fit: %s\n", fitted.error().message().c_str());
      std::exit(1);
    }
    // The fit has been checked by now, so predict never runs on a failed model. The check falls
    // between t1 and t2 but is negligible.
    auto r = predict(f, horizon);
    auto t2 = std::chrono::steady_clock::now();
    if (!r) {
      std::fprintf(stderr, "predict: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    // The forecasts are moved out of the lambda so that the CSV can be written after the timed
    // section.
    result = std::move(*r);
    fit_seconds = std::chrono::duration<double>(t1 - t0).count();
    predict_seconds = std::chrono::duration<double>(t2 - t1).count();
  });
  std::printf("%s %zu %zu %.6f %.6f\n", model.c_str(), threads, frame.series_ids().size(), fit_seconds, predict_seconds);
  if (argc > 5) {
    std::FILE* out = std::fopen(argv[5], "w");
    // The means are printed with 17 significant digits, enough to read back exactly the same
    // double, so the accuracy table loses nothing to rounding.
    std::fprintf(out, "series_id,horizon,mean\n");
    for (const auto& p : result.predictions)
      std::fprintf(out, "%s,%llu,%.17g\n", p.series_id.c_str(), static_cast<unsigned long long>(p.horizon), p.mean);
    std::fclose(out);
  }
  return 0;
}
