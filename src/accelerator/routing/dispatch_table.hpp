#pragma once
// The dispatch table every front end follows: for each operation and each
// selected name, whether the CPU kernel, a device entry or a fixed message
// answers. The table is data (dispatch_table.cpp); a back end that gains a
// kernel fills its device entry and leaves the table alone.
#include <string>
#include <string_view>
#include <utility>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/device_registry.hpp"

namespace venlora::accelerator {

// The message when the WebGPU or DirectML device has no entry (or the entry
// lacks the kernel) in this process.
inline constexpr std::string_view kWebGpuAbsentMessage = "failed to initialize the shared WebGPU device";
inline constexpr std::string_view kDirectMlAbsentMessage = "failed to initialize the DirectML device";

enum class RouteKind : std::uint8_t { Cpu, WebGpu, DirectMl, Message };

struct Route {
  RouteKind kind = RouteKind::Message;
  std::string message;  // for RouteKind::Message
};

// The cell of `op` for a selection whose selected name is `selected` (exact,
// case-sensitive; every name without a column takes the row's last one).
Route route_for(AcceleratorOperation op, std::string_view selected);

// A non-CPU route: the kernel of the WebGPU or DirectML entry, or the route's
// message. An entry without the kernel counts as an absent device; a device
// failure is returned unchanged, never retried on the CPU.
template <class R, class Kernel, class... Args>
AccelResult<R> run_device_route(const Route& route, Kernel DeviceBackend::*kernel, Args&&... args) {
  if (route.kind == RouteKind::Message) return accel_error(route.message);
  const bool webgpu = route.kind == RouteKind::WebGpu;
  auto device = find_device_backend(webgpu ? "webgpu" : "directml");
  if (device && (*device).*kernel) return ((*device).*kernel)(std::forward<Args>(args)...);
  return accel_error(std::string(webgpu ? kWebGpuAbsentMessage : kDirectMlAbsentMessage));
}

}  // namespace venlora::accelerator
