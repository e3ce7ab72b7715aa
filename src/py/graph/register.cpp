// The graph family: the graph encoders and the models built on them.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_graph_sage_encoder(Registrar& r);
void register_hetero_graph_sage_encoder(Registrar& r);
void register_hin_sage_encoder(Registrar& r);
void register_node2vec_encoder(Registrar& r);
void register_neural_embedding_features(Registrar& r);

void register_graph(Registrar& r) {
  register_graph_sage_encoder(r);
  register_hetero_graph_sage_encoder(r);
  register_hin_sage_encoder(r);
  register_node2vec_encoder(r);
  register_neural_embedding_features(r);
}

}  // namespace venlora::py
