// Propagation-delay model artifacts: a file that loads saves, the saved file
// loads and saves to the same bytes, and a two-step forecast of either record
// gives the same bits (or both records are refused): a damaged record is
// refused with an error, never read past.
#include "artifact_round_trip.hpp"
#include "geo_st/networks/delay_aware_json.hpp"

using namespace venlora;

namespace {

std::optional<std::vector<double>> forecast(const geo_st::DelayAwareGraphTransformer& model) {
  auto rows = model.predict(2);
  if (!rows) return std::nullopt;
  std::vector<double> flat;
  for (const auto& r : *rows) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("delay-in.json");
  static const std::string out = fuzz::scratch_path("delay-out.json");
  // A non-finite number is refused by the saver: that ends the run.
  auto save = [](const geo_st::DelayAwareGraphTransformer& model, const std::string& path) {
    return geo_st::save_delay_aware(model, path);
  };
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "propagation-delay model",
                                         fuzz::file_reader(in, geo_st::load_delay_aware), fuzz::file_writer(out, save),
                                         forecast);
}
