// Naive and seasonal naive artifact files: a file that loads as either saves,
// and the saved file loads and saves to the same bytes.
#include "artifact_round_trip.hpp"
#include "forecasting/local/forecasters/naive_json.hpp"

using namespace venlora;
namespace local = forecasting::local;

namespace {

template <class F>
int round_trip(std::string_view input, const char* name) {
  static const std::string in = fuzz::scratch_path(std::string(name) + "_in.json");
  static const std::string out = fuzz::scratch_path(std::string(name) + "_out.json");
  return fuzz::check_artifact_round_trip(
      input, name,
      fuzz::file_reader(in, [](const std::string& path) { return local::load_artifact(std::type_identity<F>{}, path); }),
      fuzz::file_writer(out, [](const F& f, const std::string& path) { return local::save_artifact(path, f); }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  round_trip<local::NaiveForecaster>(fuzz::as_text(data, size), "naive");
  return round_trip<local::SeasonalNaiveForecaster>(fuzz::as_text(data, size), "seasonal_naive");
}
