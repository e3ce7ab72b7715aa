/*
 * Resolves a backend name for one operation, carrying a refusal over into GeoCoreError so feature
 * builders can propagate it.
 */
#include "geo_core/features/backend_choice.hpp"

#include <utility>

namespace venlora::geo_core {

GeoResult<accelerator::BackendSelection> select_feature_backend(std::string_view backend,
                                                                accelerator::AcceleratorOperation op) {
  auto selection = accelerator::select_backend_for_operation(backend, op);
  if (!selection) return invalid_input(selection.error().message);
  // A refusal has already returned, so the dereference is valid.
  return std::move(*selection);
}

}  // namespace venlora::geo_core
