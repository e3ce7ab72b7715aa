#pragma once
// The WGSL programs of the WebGPU kernels, embedded from shaders/ at build time.
#include <string_view>

namespace venlora::accelerator::webgpu::wgsl {

extern const std::string_view vector_add;
extern const std::string_view layer_norm;
extern const std::string_view affine;
extern const std::string_view dense;
extern const std::string_view csr_diffusion;
extern const std::string_view csr_diffusion_backward;
extern const std::string_view row_softmax;
extern const std::string_view row_softmax_backward;
extern const std::string_view tanh_mlp;
extern const std::string_view scalar_graph;
extern const std::string_view scalar_train;
extern const std::string_view pair_sigmoid;
extern const std::string_view adamw;

}  // namespace venlora::accelerator::webgpu::wgsl
