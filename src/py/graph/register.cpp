// The graph family: the graph encoders and the models built on them.
#include "py/runtime/registry.hpp"

namespace venlora::py {

// Gathers the registration of the graph family behind one call: register_graph hands the same
// Registrar to one function per entry. The functions are declared here by hand rather than through
// a header, so a declaration whose parameters differ from the definition still compiles and shows
// up only at link time, as an undefined symbol.
void register_graph_sage_encoder(Registrar& r);
void register_hetero_graph_sage_encoder(Registrar& r);
void register_hin_sage_encoder(Registrar& r);
void register_node2vec_encoder(Registrar& r);
void register_standalone_neural_embedding_regressor(Registrar& r);
void register_standalone_node2vec_regressor(Registrar& r);
void register_standalone_graph_sage_regressor(Registrar& r);
void register_standalone_hetero_graph_sage_regressor(Registrar& r);
void register_standalone_hin_sage_regressor(Registrar& r);
void register_standalone_node2vec_link_predictor(Registrar& r);
void register_standalone_graph_sage_link_predictor(Registrar& r);
void register_standalone_hetero_graph_sage_link_predictor(Registrar& r);
void register_standalone_hin_sage_link_predictor(Registrar& r);
void register_graph_features(Registrar& r);
void register_graph_operator(Registrar& r);
void register_neural_embedding_features(Registrar& r);

// A new entry needs both a declaration above and a call here; with the declaration alone the
// program still builds, but the entry is left out. The calls return nothing, so no result is
// checked between them.
void register_graph(Registrar& r) {
  register_graph_sage_encoder(r);
  register_hetero_graph_sage_encoder(r);
  register_hin_sage_encoder(r);
  register_node2vec_encoder(r);
  register_standalone_neural_embedding_regressor(r);
  register_standalone_node2vec_regressor(r);
  register_standalone_graph_sage_regressor(r);
  register_standalone_hetero_graph_sage_regressor(r);
  register_standalone_hin_sage_regressor(r);
  register_standalone_node2vec_link_predictor(r);
  register_standalone_graph_sage_link_predictor(r);
  register_standalone_hetero_graph_sage_link_predictor(r);
  register_standalone_hin_sage_link_predictor(r);
  register_graph_features(r);
  register_graph_operator(r);
  register_neural_embedding_features(r);
}

}  // namespace venlora::py
