#include "neural/nn/workload.hpp"

#include <string>

#include "accelerator/routing/workload.hpp"

namespace venlora::neural::nn {

bool takes_accelerated_path(const accelerator::BackendSelection& selection, std::uint64_t workload) {
  return selection.selected != "cpu" && workload >= accelerator::kDefaultMinimumAcceleratedSize;
}

accelerator::BackendSelection selection_for_workload(const accelerator::BackendSelection& selection,
                                                     accelerator::AcceleratorOperation operation,
                                                     std::uint64_t workload) {
  if (takes_accelerated_path(selection, workload) || selection.selected == "cpu") return selection;
  auto cpu = accelerator::select_backend_for_operation(std::string_view("cpu"), operation);
  if (!cpu) {
    const std::string text = "CPU backend selection failed: " + cpu.error().debug();
    throw_internal_failure(text.c_str());
  }
  return std::move(*cpu);
}

}  // namespace venlora::neural::nn
