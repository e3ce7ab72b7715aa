// Standalone regressor artifacts of the five kinds: a file that one kind's
// loader takes (header, encoder or table and head checks included) saves, and
// the saved file loads and saves to the same bytes. A save may refuse a
// non-finite number, which could not be read back.
#include "artifact_round_trip.hpp"
#include "neural/standalone/regressors.hpp"

using namespace venlora;
namespace nsa = venlora::neural::standalone;

namespace {

template <class P>
void round_trip(std::string_view input, std::string_view what, const std::string& in, const std::string& out) {
  fuzz::check_artifact_round_trip(input, what, fuzz::file_reader(in, nsa::load_regressor<P>),
                                  fuzz::file_writer(out, nsa::save_regressor<P>));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("regressor-in.json");
  static const std::string out = fuzz::scratch_path("regressor-out.json");
  const std::string_view text = fuzz::as_text(data, size);
  round_trip<nsa::GraphSageRegressor>(text, "graphsage regressor", in, out);
  round_trip<nsa::HeteroGraphSageRegressor>(text, "hetero graphsage regressor", in, out);
  round_trip<nsa::HinSageRegressor>(text, "hinsage regressor", in, out);
  round_trip<nsa::Node2VecRegressor>(text, "node2vec regressor", in, out);
  round_trip<nsa::NeuralEmbeddingRegressor>(text, "embedding regressor", in, out);
  return 0;
}
