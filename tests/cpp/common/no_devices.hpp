#pragma once
// Makes the process look device-free while the guard lives: the built-in
// WebGPU and DirectML entries give way to entries without a device, so tests
// of the messages of a CPU-only process hold on machines with an adapter.
#include "accelerator/routing/device_registry.hpp"

namespace venlora::testing {

inline accelerator::DeviceBackend absent_device(const char* name) {
  accelerator::DeviceBackend b;
  b.name = name;
  b.available = [] { return false; };
  return b;
}

struct NoDevices {
  accelerator::ScopedDeviceBackend webgpu{absent_device("webgpu")};
  accelerator::ScopedDeviceBackend directml{absent_device("directml")};
};

}  // namespace venlora::testing
