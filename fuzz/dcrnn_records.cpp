// DCRNN model records: a file that loads saves, the saved file loads and saves
// to the same bytes, and a two-step forecast of either record gives the same bits
// (or both records are refused): a damaged record is refused with an error,
// never read past.
#include "artifact_round_trip.hpp"
#include "geo_st/networks/dcrnn_json.hpp"

using namespace venlora;

namespace {

std::optional<std::vector<double>> probe(const geo_st::DcrnnForecaster& model) {
  auto rows = model.predict(2);
  if (!rows) return std::nullopt;
  std::vector<double> flat;
  for (const auto& r : *rows) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("dcrnn-in.json");
  static const std::string out = fuzz::scratch_path("dcrnn-out.json");
  // A non-finite number is refused by the saver: that ends the run.
  auto save = [](const geo_st::DcrnnForecaster& model, const std::string& path) { return geo_st::save_dcrnn(model, path); };
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "DCRNN model",
                                         fuzz::file_reader(in, geo_st::load_dcrnn), fuzz::file_writer(out, save),
                                         probe);
}
