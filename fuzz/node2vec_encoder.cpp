// Node2Vec encoder artifacts: a file that reads (object or array form, with or
// without a backend) saves, and the saved file reads and saves to the same
// bytes. A save may refuse a non-finite number, which could not be read back.
#include "artifact_round_trip.hpp"
#include "neural/node2vec/artifact_json.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("node2vec-in.json");
  static const std::string out = fuzz::scratch_path("node2vec-out.json");
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "node2vec encoder",
                                         fuzz::file_reader(in, neural::node2vec::load_node2vec_artifact),
                                         fuzz::file_writer(out, neural::node2vec::save_node2vec_artifact));
}
