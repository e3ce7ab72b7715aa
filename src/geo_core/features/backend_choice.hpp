#pragma once
// Backend resolution for the feature builders: the name is resolved for every
// input size, so an unusable name always fails; the accelerator's refusal
// becomes an invalid input with the same text.
#include <cstdint>
#include <string_view>

#include "accelerator/routing/backend.hpp"
#include "geo_core/error.hpp"

namespace venlora::geo_core {

GeoResult<accelerator::BackendSelection> select_feature_backend(std::string_view backend,
                                                                accelerator::AcceleratorOperation op);

// True when the work runs on the CPU: the "cpu" backend, or fewer items than
// the accelerated path starts at.
inline bool runs_on_cpu(const accelerator::BackendSelection& selection, std::uint64_t items,
                        std::uint64_t threshold) {
  return selection.selected == "cpu" || items < threshold;
}

}  // namespace venlora::geo_core
