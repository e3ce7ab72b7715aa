// GraphSAGE-family encoder artifacts: a file that reads (any of the three
// kinds, the tagged model kept and read afterwards) saves, and the saved file
// reads and saves to the same bytes. A save may refuse a non-finite number,
// which could not be read back.
#include "artifact_round_trip.hpp"
#include "neural/graphsage/artifact_json.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("graphsage-in.json");
  static const std::string out = fuzz::scratch_path("graphsage-out.json");
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "graphsage encoder",
                                         fuzz::file_reader(in, neural::graphsage::load_graphsage_artifact),
                                         fuzz::file_writer(out, neural::graphsage::save_graphsage_artifact));
}
