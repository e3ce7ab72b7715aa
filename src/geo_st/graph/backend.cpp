/*
 * Turns the backend name a caller passes into a selection to store, then decides call by call
 * whether that selection or the CPU runs the work. The name is matched without regard to case,
 * while a finished selection is tested by selects_cpu, which takes_device_path and
 * choose_execution_backend both build on.
 */
#include "geo_st/graph/backend.hpp"

#include "accelerator/routing/workload.hpp"

namespace venlora::geo_st {

namespace {

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

GeoStResult<ComputeBackendSelection> cpu_resolution() {
  return from_accelerator(accelerator::resolve_backend(std::string_view("cpu")));
}

}  // namespace

bool selects_cpu(const ComputeBackendSelection& selection) { return selection.selected == "cpu"; }

bool takes_device_path(const ComputeBackendSelection& selection, std::uint64_t workload) {
  return !selects_cpu(selection) && workload >= accelerator::kDefaultMinimumAcceleratedSize;
}

GeoStResult<ComputeBackendSelection> from_backend_argument(std::optional<std::string_view> name,
                                                           std::span<const AcceleratorOperation> operations) {
  // The test for an absent name has to come first, because the comparison dereferences it. This
  // path never consults the operation set.
  if (!name || equals_ascii_ci(*name, "cpu")) return cpu_resolution();
  auto selected = accelerator::select_backend_for_operations(*name, operations);
  if (selected) return std::move(*selected);
  // Only "auto" swallows the failure; any other name returns its own error.
  if (equals_ascii_ci(*name, "auto")) return cpu_resolution();
  return std::unexpected(GeoStError::from_accelerator_error(selected.error()));
}

GeoStResult<ComputeBackendSelection> choose_execution_backend(ComputeBackendSelection selection, std::uint64_t rows,
                                                              std::uint64_t width) {
  if (selects_cpu(selection)) return selection;
  std::uint64_t cells = 0;
  // An overflowing product short-circuits the test, so the wrapped value in cells is never
  // compared. 128 x 128 = 16,384 cells keep the stored selection, 128 x 127 = 16,256 go to the
  // CPU.
  if (__builtin_mul_overflow(rows, width, &cells) || takes_device_path(selection, cells)) return selection;
  return from_accelerator(accelerator::select_backend_for_operation(std::string_view("cpu"), AcceleratorOperation::Affine));
}

ComputeBackendSelection resolve_default_backend() { return accelerator::default_backend_selection(); }

std::vector<std::string> graph_st_available_backends() { return accelerator::available_backends(); }

}  // namespace venlora::geo_st
