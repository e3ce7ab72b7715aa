/*
 * Declares the functions that stand behind the accelerator entry points, so that registration can
 * bind them without seeing their definitions. The reports come first and the tensor operations
 * after them. Each body receives the module, reads its arguments from a Call where it has any, and
 * answers with an Outcome.
 */
#pragma once
// The accelerator function bodies, registered in register.cpp.
#include "py/runtime/args.hpp"

namespace venlora::py {

// Has no Call parameter because it reads no arguments; the registrar is given this shorter shape
// as well as the longer one.
Outcome body_accelerator_capabilities_value(PyObject* module);
Outcome body_accelerator_dispatch_report_value(PyObject* module, const Call& call);
Outcome body_accelerator_workload_decision_value(PyObject* module, const Call& call);

// From here on the signatures are identical, so the compiler cannot tell one body from another
// when they are passed on.
Outcome body_accelerator_dense_layer_value(PyObject* module, const Call& call);
Outcome body_accelerator_affine_scores_value(PyObject* module, const Call& call);
Outcome body_accelerator_pair_sigmoid_scores_value(PyObject* module, const Call& call);
Outcome body_accelerator_pairwise_squared_distances_value(PyObject* module, const Call& call);
Outcome body_accelerator_csr_diffusion_value(PyObject* module, const Call& call);
Outcome body_accelerator_csr_diffusion_backward_value(PyObject* module, const Call& call);
Outcome body_accelerator_csr_row_softmax_value(PyObject* module, const Call& call);
Outcome body_accelerator_csr_row_softmax_backward_value(PyObject* module, const Call& call);
Outcome body_accelerator_graph_smooth_value(PyObject* module, const Call& call);
Outcome body_accelerator_layer_norm_value(PyObject* module, const Call& call);
Outcome body_accelerator_adamw_step_value(PyObject* module, const Call& call);
Outcome body_accelerator_train_tanh_mlp_value(PyObject* module, const Call& call);
Outcome body_accelerator_scalar_graph_value(PyObject* module, const Call& call);
Outcome body_accelerator_scalar_graph_train_step_value(PyObject* module, const Call& call);

}  // namespace venlora::py
