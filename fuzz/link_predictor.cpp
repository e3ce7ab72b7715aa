// Link-predictor artifacts of the four kinds: a file that one kind's loader
// takes (header, encoder and backend checks included) saves, and the saved
// file loads and saves to the same bytes. A save may refuse a non-finite
// number, which could not be read back.
#include "artifact_round_trip.hpp"
#include "neural/standalone/link_predictor.hpp"

using namespace venlora;
namespace nsa = venlora::neural::standalone;

namespace {

template <class P>
void round_trip(std::string_view input, std::string_view what, const std::string& in, const std::string& out) {
  fuzz::check_artifact_round_trip(input, what, fuzz::file_reader(in, nsa::load_link_predictor<P>),
                                  fuzz::file_writer(out, nsa::save_link_predictor<P>));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("link-in.json");
  static const std::string out = fuzz::scratch_path("link-out.json");
  const std::string_view text = fuzz::as_text(data, size);
  round_trip<nsa::GraphSageLinkPredictor>(text, "graphsage link predictor", in, out);
  round_trip<nsa::HeteroGraphSageLinkPredictor>(text, "hetero graphsage link predictor", in, out);
  round_trip<nsa::HinSageLinkPredictor>(text, "hinsage link predictor", in, out);
  round_trip<nsa::Node2VecLinkPredictor>(text, "node2vec link predictor", in, out);
  return 0;
}
