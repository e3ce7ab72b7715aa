#include "accelerator/webgpu_backend/device.hpp"

#include <atomic>
#include <system_error>
#include <thread>

namespace venlora::accelerator::webgpu {

namespace {

using AdapterHandle = Handle<WGPUAdapter, wgpuAdapterRelease>;

struct SharedCell {
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  AdapterDescription adapter;
};

std::string text_of(WGPUStringView view) {
  if (!view.data) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

AdapterKind kind_of(WGPUAdapterType type) {
  switch (type) {
    case WGPUAdapterType_DiscreteGPU: return AdapterKind::DiscreteGpu;
    case WGPUAdapterType_IntegratedGPU: return AdapterKind::IntegratedGpu;
    case WGPUAdapterType_CPU: return AdapterKind::Cpu;
    default: return AdapterKind::Unknown;
  }
}

std::string backend_of(WGPUBackendType type) {
  switch (type) {
    case WGPUBackendType_Vulkan: return "vulkan";
    case WGPUBackendType_Metal: return "metal";
    case WGPUBackendType_D3D12: return "d3d12";
    case WGPUBackendType_D3D11: return "d3d11";
    case WGPUBackendType_OpenGL: return "opengl";
    case WGPUBackendType_OpenGLES: return "opengles";
    default: return "other";
  }
}

// Both requests complete inside wgpuInstanceProcessEvents on this thread;
// between attempts the thread yields, with no sleep and no time-out.
template <class Reply>
void drive(WGPUInstance instance, const Reply& reply) {
  while (!reply.done.load(std::memory_order_acquire)) {
    wgpuInstanceProcessEvents(instance);
    std::this_thread::yield();
  }
}

std::optional<SharedCell> request_webgpu_device() {
  // The instance is never released: releasing it ends the OpenGL back end's
  // EGL display, whose per-thread state EGL frees only when each thread that
  // touched it exits, and a thread that probed and exits later (a call's
  // worker thread) then frees through the dead display into freed memory.
  // The probe runs once per process, so keeping the instance costs nothing;
  // a static keeps it reachable, so that a leak check sees it kept, not lost.
  static const WGPUInstance kept = wgpuCreateInstance(nullptr);
  struct KeptInstance {
    WGPUInstance raw;
    WGPUInstance get() const { return raw; }
    explicit operator bool() const { return raw != nullptr; }
  } instance{kept};
  if (!instance) return std::nullopt;

  struct AdapterReply {
    std::atomic<bool> done{false};
    WGPUAdapter adapter = nullptr;
  } adapter_reply;
  WGPURequestAdapterOptions options{};
  options.featureLevel = WGPUFeatureLevel_Core;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = false;
  WGPURequestAdapterCallbackInfo adapter_cb{};
  adapter_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  adapter_cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* user, void*) {
    auto* reply = static_cast<AdapterReply*>(user);
    if (status == WGPURequestAdapterStatus_Success) reply->adapter = adapter;
    else if (adapter) wgpuAdapterRelease(adapter);
    reply->done.store(true, std::memory_order_release);
  };
  adapter_cb.userdata1 = &adapter_reply;
  wgpuInstanceRequestAdapter(instance.get(), &options, adapter_cb);
  drive(instance.get(), adapter_reply);
  AdapterHandle adapter(adapter_reply.adapter);
  if (!adapter) return std::nullopt;

  SharedCell cell;
  WGPUAdapterInfo info{};
  if (wgpuAdapterGetInfo(adapter.get(), &info) == WGPUStatus_Success) {
    cell.adapter.kind = kind_of(info.adapterType);
    cell.adapter.name = text_of(info.device);
    cell.adapter.backend = backend_of(info.backendType);
    wgpuAdapterInfoFreeMembers(info);
  }

  struct DeviceReply {
    std::atomic<bool> done{false};
    WGPUDevice device = nullptr;
  } device_reply;
  WGPUDeviceDescriptor descriptor{};  // no features, the default limits
  WGPURequestDeviceCallbackInfo device_cb{};
  device_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  device_cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* user, void*) {
    auto* reply = static_cast<DeviceReply*>(user);
    if (status == WGPURequestDeviceStatus_Success) reply->device = device;
    else if (device) wgpuDeviceRelease(device);
    reply->done.store(true, std::memory_order_release);
  };
  device_cb.userdata1 = &device_reply;
  wgpuAdapterRequestDevice(adapter.get(), &descriptor, device_cb);
  drive(instance.get(), device_reply);
  if (!device_reply.device) return std::nullopt;
  cell.device = device_reply.device;
  cell.queue = wgpuDeviceGetQueue(cell.device);
  if (!cell.queue) {
    wgpuDeviceRelease(cell.device);
    return std::nullopt;
  }
  return cell;
}

// The probe runs on a thread of its own that ends with it. Enumerating the
// adapters gives the probing thread EGL state (the OpenGL back end), which
// EGL frees when that thread exits; a pool worker exits only when the process
// ends, after EGL has torn itself down, and then frees into freed memory.
std::optional<SharedCell> probe_on_own_thread() {
  std::optional<SharedCell> out;
  try {
    std::thread probe([&out] { out = request_webgpu_device(); });
    probe.join();
  } catch (const std::system_error&) {
    // No thread to spare: probe here rather than not at all.
    out = request_webgpu_device();
  }
  return out;
}

// Filled once, by the first caller; concurrent first callers wait for it.
const std::optional<SharedCell>& shared_cell() {
  static const std::optional<SharedCell> cell = probe_on_own_thread();
  return cell;
}

std::atomic<int> kind_override{-1};

}  // namespace

std::string_view adapter_kind_name(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::DiscreteGpu: return "discrete_gpu";
    case AdapterKind::IntegratedGpu: return "integrated_gpu";
    case AdapterKind::Cpu: return "cpu";
    case AdapterKind::Unknown: return "unknown";
  }
  return "unknown";
}

AccelResult<DeviceRef> shared_webgpu_device() {
  const auto& cell = shared_cell();
  if (!cell) return accel_error(std::string(kSharedDeviceMissing));
  wgpuDeviceAddRef(cell->device);
  wgpuQueueAddRef(cell->queue);
  return DeviceRef{DeviceHandle(cell->device), QueueHandle(cell->queue)};
}

bool webgpu_available() {
  static const bool available = shared_cell().has_value();
  return available;
}

std::optional<AdapterDescription> shared_webgpu_adapter() {
  const auto& cell = shared_cell();
  if (!cell) return std::nullopt;
  AdapterDescription out = cell->adapter;
  const int forced = kind_override.load(std::memory_order_acquire);
  if (forced >= 0) out.kind = static_cast<AdapterKind>(forced);
  return out;
}

bool webgpu_preferred_by_auto() {
  // A software rasterizer is far slower than the CPU kernels; an adapter
  // that does not say what it is stays off the automatic path too.
  const auto adapter = shared_webgpu_adapter();
  return adapter && (adapter->kind == AdapterKind::DiscreteGpu || adapter->kind == AdapterKind::IntegratedGpu);
}

void override_webgpu_adapter_kind_for_testing(std::optional<AdapterKind> kind) {
  kind_override.store(kind ? static_cast<int>(*kind) : -1, std::memory_order_release);
}

}  // namespace venlora::accelerator::webgpu
