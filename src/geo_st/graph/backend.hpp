#pragma once
// The backend a graph model stores and the one each accelerated call runs
// on. ComputeBackendSelection is the accelerator's selection itself; only its
// `selected` name steers execution, compared with the exact text "cpu".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geo_st/error.hpp"

namespace venlora::geo_st {

using ComputeBackendSelection = accelerator::BackendSelection;
using accelerator::AcceleratorOperation;

// A constructor's backend argument: absent or "cpu" (any ASCII case) is the
// CPU resolution; another name is selected for the whole operation set, and
// "auto" (any case) falls back to the CPU when that fails.
GeoStResult<ComputeBackendSelection> from_backend_argument(std::optional<std::string_view> name,
                                                           std::span<const AcceleratorOperation> operations);

// The selection for one affine scoring call of rows x width cells: the stored
// one when it is the CPU or the workload reaches 16,384 cells (an overflowing
// product counts as large), else the CPU's selection for the affine operation.
GeoStResult<ComputeBackendSelection> choose_execution_backend(ComputeBackendSelection selection, std::uint64_t rows,
                                                              std::uint64_t width);

// The selection a configuration read without `backend` takes: "auto" resolved
// on the reading machine (never a software adapter).
ComputeBackendSelection resolve_default_backend();

// The accelerator's list of usable backends, "cpu" first.
std::vector<std::string> graph_st_available_backends();

bool selects_cpu(const ComputeBackendSelection& selection);

// Small work is not worth a device round trip: true when the selection is not
// the CPU and the workload (in cells or multiply units) reaches 16,384.
bool takes_device_path(const ComputeBackendSelection& selection, std::uint64_t workload);

}  // namespace venlora::geo_st
