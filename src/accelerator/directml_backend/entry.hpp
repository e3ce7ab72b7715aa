#pragma once
// The "directml" entry of the back-end table: the device pair (offered only
// beside the WebGPU device, which runs the operations DirectML lacks) and
// its four kernels.
#include "accelerator/routing/device_registry.hpp"

namespace venlora::accelerator {

DeviceBackend directml_device_backend();

}  // namespace venlora::accelerator
