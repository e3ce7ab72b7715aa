// The spatio-temporal family: the graph-temporal and market panel frames, the graph forecasters
// and their module functions.
#include "py/geo_st/classes.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_geo_st(Registrar& r) {
  register_graph_temporal_frame(r);
  register_market_panel_frame(r);
  register_market_structure(r);
  register_dcrnn(r);
  register_staeformer(r);
  register_graph_wavenet(r);
  register_propagation_delay(r);
  register_paper_graph_transformer(r);
  register_paper_graph_transformer_shards(r);
  register_geo_st_functions(r);
}

}  // namespace venlora::py
