#pragma once
// The "webgpu" entry of the back-end table: the shared device's availability
// and the twelve operations it runs.
#include "accelerator/routing/device_registry.hpp"

namespace venlora::accelerator {

DeviceBackend webgpu_device_backend();

}  // namespace venlora::accelerator
