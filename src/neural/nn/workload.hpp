#pragma once
// Where a network operation runs. Small work is not worth a device round
// trip: an operation whose workload (its multiply units, counted with
// saturating products) stays below kDefaultMinimumAcceleratedSize runs on the
// CPU, whatever was selected. Every network of the area decides this way.
#include <cstdint>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/workload.hpp"

namespace venlora::neural::nn {

using accelerator::takes_accelerated_path;

// The selection an operation of this workload runs on: the given one on the
// accelerated path, else a fresh CPU selection for the operation (which
// cannot fail; a failure is an internal one).
accelerator::BackendSelection selection_for_workload(const accelerator::BackendSelection& selection,
                                                     accelerator::AcceleratorOperation operation,
                                                     std::uint64_t workload);

}  // namespace venlora::neural::nn
