// The accelerator family: backend capabilities, dispatch reports, workload
// decisions and the tensor operations.
#include "py/accelerator/bodies.hpp"
#include "py/interface/accelerator.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// Hands the registrar one id and one body per call, covering every body declared in bodies.hpp in
// the same order. A body added there can be declared and defined and still stay unbound until it
// gets its own line here. No body runs during registration; only its address is passed on.
void register_accelerator(Registrar& r) {
  // The one body that takes the module alone; those below also receive the Call with their
  // arguments.
  r.function(ids::accelerator_capabilities_value, body_accelerator_capabilities_value);
  r.function(ids::accelerator_dispatch_report_value, body_accelerator_dispatch_report_value);
  r.function(ids::accelerator_workload_decision_value, body_accelerator_workload_decision_value);
  // The tensor bodies share one signature, so their types do not reveal a body set beside the
  // wrong id. The matching names on each line are what keeps the pairs right.
  r.function(ids::accelerator_dense_layer_value, body_accelerator_dense_layer_value);
  r.function(ids::accelerator_affine_scores_value, body_accelerator_affine_scores_value);
  r.function(ids::accelerator_pair_sigmoid_scores_value, body_accelerator_pair_sigmoid_scores_value);
  r.function(ids::accelerator_pairwise_squared_distances_value, body_accelerator_pairwise_squared_distances_value);
  r.function(ids::accelerator_csr_diffusion_value, body_accelerator_csr_diffusion_value);
  r.function(ids::accelerator_csr_diffusion_backward_value, body_accelerator_csr_diffusion_backward_value);
  r.function(ids::accelerator_csr_row_softmax_value, body_accelerator_csr_row_softmax_value);
  r.function(ids::accelerator_csr_row_softmax_backward_value, body_accelerator_csr_row_softmax_backward_value);
  r.function(ids::accelerator_graph_smooth_value, body_accelerator_graph_smooth_value);
  r.function(ids::accelerator_layer_norm_value, body_accelerator_layer_norm_value);
  r.function(ids::accelerator_adamw_step_value, body_accelerator_adamw_step_value);
  r.function(ids::accelerator_train_tanh_mlp_value, body_accelerator_train_tanh_mlp_value);
  r.function(ids::accelerator_scalar_graph_value, body_accelerator_scalar_graph_value);
  r.function(ids::accelerator_scalar_graph_train_step_value, body_accelerator_scalar_graph_train_step_value);
}

}  // namespace venlora::py
