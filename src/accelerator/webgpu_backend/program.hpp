#pragma once
// Building blocks of every WebGPU kernel host: storage buffers, one compute
// program per call (compiled on its first use and kept), and read-back
// to host memory. A host obtains the shared device, checks its sizes against
// the device limits, records its work inside a Recording (device errors
// become the operation's error, never an abort), then waits for its
// read-backs.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/error.hpp"
#include "accelerator/webgpu_backend/device.hpp"

namespace venlora::accelerator::webgpu {

inline constexpr WGPUBufferUsage kInputUsage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
inline constexpr WGPUBufferUsage kOutputUsage =
    WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
inline constexpr WGPUBufferUsage kResultUsage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
inline constexpr WGPUBufferUsage kReadBackUsage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;

// The WebGPU default limits the shared device is created with.
inline constexpr std::uint64_t kMaxStorageBindingBytes = 134217728;
inline constexpr std::uint64_t kMaxBufferBytes = 268435456;
inline constexpr std::uint64_t kMaxWorkgroupsPerDimension = 65535;

// Refuses, before anything is created, buffers of more than the given
// 4-byte element counts and dispatches beyond the per-dimension limit.
AccelResult<void> check_webgpu_limits(std::span<const std::uint64_t> buffer_elements, std::uint64_t workgroups_x,
                                      std::uint64_t workgroups_y = 1);

// Mesa's software adapter ends the loops of one invocation early, without an
// error, after some tens of thousands of rounds in all (measured: about
// 21,800 for the smallest tanh network, about 65,000 for a one-line loop).
// Kernels keep each invocation's rounds under this bound: sequential work is
// split into dispatches, and work whose rounds grow with one row or one
// column is refused there by check_software_rounds.
inline constexpr std::uint64_t kSoftwareRoundsPerInvocation = 16384;

// On the software adapter, refuses an input whose invocations would loop
// more than kSoftwareRoundsPerInvocation rounds; `formula` says how the
// operation counts them.
AccelResult<void> check_software_rounds(std::string_view operation, std::string_view formula, std::uint64_t rounds);

inline std::uint32_t workgroups_for(std::uint64_t items, std::uint64_t width) {
  return static_cast<std::uint32_t>((items + width - 1) / width);
}

// Validation and out-of-memory error scopes around one kernel's recording.
// The scopes are a stack of the whole device, so one recording runs at a
// time: an error then lands in the scope of the kernel that caused it.
class Recording {
 public:
  explicit Recording(const DeviceRef& device);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // Pops both scopes; the first error captured is the result.
  AccelResult<void> finish();
  // Called before every submission: a submission that names an invalid
  // object is fatal to the implementation, so one is made only while no
  // error has been captured.
  bool clean_for_submit();

 private:
  AccelResult<void> pop_both();
  WGPUDevice device_;
  std::unique_lock<std::mutex> lock_;
  bool open_ = true;
  std::optional<AcceleratorError> error_;
  Recording* outer_ = nullptr;
};

// The recording open on this thread, if any.
Recording* current_recording();

// max(4n, 4) bytes, so that an empty slice still makes a buffer; written
// through the queue when not empty.
Buffer create_storage_buffer(const DeviceRef& device, std::string_view label, std::span<const std::uint32_t> words,
                             WGPUBufferUsage usage);
Buffer create_storage_buffer(const DeviceRef& device, std::string_view label, std::span<const float> words,
                             WGPUBufferUsage usage);
// Exactly `bytes` bytes, nothing written (the dedicated kernels).
Buffer create_exact_buffer(const DeviceRef& device, std::string_view label, std::uint64_t bytes, WGPUBufferUsage usage);
void write_buffer(const DeviceRef& device, const Buffer& buffer, std::span<const std::uint32_t> words);
void write_buffer(const DeviceRef& device, const Buffer& buffer, std::span<const float> words);

struct WebGpuBinding {
  WGPUBuffer buffer;
  bool read_only;
};

// Compiles `source` (entry point `main`), binds the buffers at 0, 1, ... in
// group 0, dispatches max(x, 1) workgroups and submits; every object carries
// `label`.
void run_webgpu_program(const DeviceRef& device, std::string_view label, std::string_view source,
                        std::span<const WebGpuBinding> bindings, std::uint32_t workgroups_x);

// The same with per-object labels made from `prefix` ("-layout",
// "-pipeline", ...) and the workgroup counts as given.
void run_dedicated_program(const DeviceRef& device, std::string_view prefix, std::string_view source,
                           std::span<const WebGpuBinding> bindings, std::uint32_t workgroups_x,
                           std::uint32_t workgroups_y);

// The copy of a result into a staging buffer, submitted; mapped and read by
// finish_read_back once the recording is closed.
struct PendingReadBack {
  Buffer staging;
  std::uint64_t bytes = 0;
};
PendingReadBack stage_read_back(const DeviceRef& device, const Buffer& source, std::uint64_t bytes);
AccelResult<std::vector<float>> finish_read_back(const DeviceRef& device, PendingReadBack& pending);

// Makes the nth finish_read_back from now (1 = the next) fail as a failed
// map would; 0 turns it off. For tests of what a failure leaves behind.
void fail_read_back_for_testing(std::uint32_t nth);

}  // namespace venlora::accelerator::webgpu
