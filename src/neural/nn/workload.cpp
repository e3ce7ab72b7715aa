/*
 * Keeps the caller's selection where it fits the workload and otherwise replaces it with one for
 * the CPU.
 */
#include "neural/nn/workload.hpp"

#include <string>

namespace venlora::neural::nn {

accelerator::BackendSelection selection_for_workload(const accelerator::BackendSelection& selection,
                                                     accelerator::AcceleratorOperation operation,
                                                     std::uint64_t workload) {
  // A selection that is already "cpu" comes back as it is at any workload, so a new one is made
  // only when leaving a device.
  if (takes_accelerated_path(selection, workload) || selection.selected == "cpu") return selection;
  auto cpu = accelerator::select_backend_for_operation(std::string_view("cpu"), operation);
  if (!cpu) {
    const std::string text = "CPU backend selection failed: " + cpu.error().debug();
    throw_internal_failure(text.c_str());
  }
  return std::move(*cpu);
}

}  // namespace venlora::neural::nn
