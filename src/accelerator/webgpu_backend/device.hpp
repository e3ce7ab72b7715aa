#pragma once
// The WebGPU device the whole process shares, requested once on first use
// and kept until the process ends; a failed request is remembered and never
// repeated. Kernel calls take their own references to the device and queue.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <wgpu.h>

#include "accelerator/error.hpp"

namespace venlora::accelerator::webgpu {

// An owned reference to a WebGPU object, released at scope end.
template <class T, void (*Release)(T)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T raw) : raw_(raw) {}
  Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  T get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  void reset() {
    if (raw_) Release(std::exchange(raw_, nullptr));
  }

 private:
  T raw_ = nullptr;
};

using Buffer = Handle<WGPUBuffer, wgpuBufferRelease>;
using DeviceHandle = Handle<WGPUDevice, wgpuDeviceRelease>;
using QueueHandle = Handle<WGPUQueue, wgpuQueueRelease>;

// What the adapter said of itself when the device was made. "auto" moves
// work onto the device only when it is a hardware GPU.
enum class AdapterKind : std::uint8_t { DiscreteGpu, IntegratedGpu, Cpu, Unknown };

struct AdapterDescription {
  AdapterKind kind = AdapterKind::Unknown;
  std::string name;     // e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::string backend;  // "vulkan", "opengl", ...
};

std::string_view adapter_kind_name(AdapterKind kind);

// A kernel call's references to the shared device and its queue.
struct DeviceRef {
  DeviceHandle device;
  QueueHandle queue;
};

inline constexpr std::string_view kSharedDeviceMissing = "failed to initialize the shared WebGPU device";

AccelResult<DeviceRef> shared_webgpu_device();
bool webgpu_available();
// The adapter of the shared device, or nothing when there is no device.
std::optional<AdapterDescription> shared_webgpu_adapter();

// Whether "auto" should take the shared device: only a hardware adapter.
bool webgpu_preferred_by_auto();
// Test hook: report this adapter kind to the auto choice instead of the real
// one (nothing restores the real kind).
void override_webgpu_adapter_kind_for_testing(std::optional<AdapterKind> kind);

}  // namespace venlora::accelerator::webgpu
