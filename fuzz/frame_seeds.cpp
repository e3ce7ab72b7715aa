// Writes the forecast-frame seeds of the corpus, one record per file, through
// the library's own writer (the frame class has no JSON method to ask from
// Python). Usage: fuzz_frame_seeds <folder>.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "forecasting/schema_json.hpp"
#include "harness.hpp"

using namespace venlora;
namespace fc = venlora::forecasting;

// Returns 2 for a wrong argument count and 1 as soon as a frame is refused; seeds handled before
// that one have already been passed to the file writer.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_frame_seeds <folder>\n");
    return 2;
  }
  // Builds a time on the full hour. value() is taken unchecked, so the parts given must form a
  // real date.
  auto at = [](int y, unsigned m, unsigned d, unsigned h = 0) {
    return datetime::DateTime::from_parts(y, m, d, h, 0, 0, 0).value();
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // name serves as the file's base name and in the error message, so two seeds must not share one.
  struct Seed {
    const char* name;
    std::vector<fc::ForecastRow> rows;
    fc::ForecastFrequency frequency;
    fc::ForecastFrameMetadata metadata;
  };
  fc::ForecastFrameMetadata plain;
  fc::ForecastFrameMetadata covariates;
  covariates.target_col = "sales";
  covariates.known_future_covariates = {"promo"};
  covariates.historical_covariates = {"price"};
  // Both allowances belong to the third seed: its first target is NaN, and its rows lie eight days
  // apart, 1 to 9 January, under a weekly frequency. Its series id is the empty string.
  fc::ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  missing.allow_irregular = true;
  // The covariate keys in the hourly rows, promo and price, match the names declared in covariates
  // above; rename them together.
  std::vector<Seed> seeds = {
      {"daily_two_series", {fc::ForecastRow::make("a", at(2024, 1, 1), 1.5), fc::ForecastRow::make("a", at(2024, 1, 2), 2.0),
                            fc::ForecastRow::make("b", at(2024, 1, 1), -3.25)},
       fc::ForecastFrequency::daily(), plain},
      {"hourly_covariates", {fc::ForecastRow::make("s", at(2024, 3, 1, 0), 10, {{"promo", 1}, {"price", 9.99}}),
                             fc::ForecastRow::make("s", at(2024, 3, 1, 1), 12, {{"promo", 0}, {"price", 10.49}})},
       fc::ForecastFrequency::hourly(), covariates},
      {"weekly_missing_irregular", {fc::ForecastRow::make("", at(2024, 1, 1), nan), fc::ForecastRow::make("", at(2024, 1, 9), 4)},
       fc::ForecastFrequency::weekly(), missing},
  };
  for (auto& seed : seeds) {
    auto frame = fc::ForecastFrame::create(seed.rows, seed.frequency, seed.metadata);
    if (!frame) {
      std::fprintf(stderr, "%s: %s\n", seed.name, frame.error().message().c_str());
      return 1;
    }
    fuzz::write_file(std::string(argv[1]) + "/" + seed.name + ".json", fc::write_forecast_frame(*frame));
  }
  return 0;
}
