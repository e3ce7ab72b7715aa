/*
 * Picks the one device pair the process shares and supplies the buffer and submission steps an
 * operator run is built from. The first call to the shared accessor makes the pair, and later
 * calls read the same static cell. Platform failures travel back as error values carrying a code
 * and any description, while a creation call that reports success but yields no device or resource
 * throws. Submission blocks the calling thread until the queue has passed the list, so callers may
 * reuse or read what the list touched once it returns success.
 */
#include "accelerator/directml_backend/context.hpp"

#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace venlora::accelerator::directml {

// Reads the thread's error description, so call it on the failing thread before another platform
// call can replace that description.
PlatformError PlatformError::capture(dp::HResult code) { return {code, dp::get_error_info()}; }

std::string PlatformError::text() const {
  std::string message = description ? *description : dp::system_message(code);
  // Trailing blanks and line ends go, so that the code in parentheses follows on the same line.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '\t'))
    message.pop_back();
  // The cast prints the bit pattern: a code of -1 gives 0xFFFFFFFF, not a signed number.
  const std::string hex = fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
  return message.empty() ? hex : message + " (" + hex + ")";
}

PlatformResult<DirectMlContext> create_directml_context() {
  dp::Ptr<dp::Factory> factory;
  if (dp::HResult hr = dp::create_dxgi_factory1(&factory); dp::failed(hr)) return platform_failure(hr);
  if (!factory) return empty_failure();
  for (std::uint32_t index = 0;; ++index) {
    dp::Ptr<dp::Adapter> adapter;
    // The end of the list, or any other failure, ends the search.
    if (dp::failed(dp::enum_adapters1(*factory, index, &adapter)) || !adapter) return empty_failure();
    dp::Ptr<dp::Device> device;
    // An adapter that can't make one of the devices is passed over; a device already made for it
    // is released as the loop continues.
    if (dp::failed(dp::d3d12_create_device(adapter.get(), dp::kFeatureLevel11_0, &device))) continue;
    if (!device) throw_internal_failure("D3D12CreateDevice succeeded without a device");
    dp::Ptr<dp::DmlDevice> dml;
    if (dp::failed(dp::dml_create_device(device.get(), 0, &dml))) continue;
    if (!dml) throw_internal_failure("DMLCreateDevice succeeded without a device");
    DirectMlContext context{std::move(device), std::move(dml), false};
    // Read only to keep "auto" off a software adapter; the choice of adapter
    // above looks at nothing but the two devices.
    dp::AdapterDesc1 desc;
    if (!dp::failed(dp::get_desc1(*adapter, &desc))) context.software_adapter = (desc.flags & dp::kAdapterFlagSoftware) != 0;
    return context;
  }
}

const DirectMlContext* shared_directml_context() {
  // std::call_once leaves the flag unset when the creation throws.
  static std::once_flag once;
  static std::optional<DirectMlContext> cell;
  // A returned failure still completes the call, so cell stays empty and later callers get null
  // without another search.
  std::call_once(once, [] {
    auto made = create_directml_context();
    if (made) cell = std::move(*made);
  });
  return cell ? &*cell : nullptr;
}

PlatformResult<dp::Ptr<dp::Resource>> create_committed_buffer(const DirectMlContext& context, dp::HeapType heap,
                                                              std::uint64_t size_in_bytes, std::uint32_t resource_flags,
                                                              std::uint32_t initial_state) {
  dp::Ptr<dp::Resource> resource;
  // A buffer of width 0 can't be created, so an empty tensor still gets 4 bytes.
  const std::uint64_t width = size_in_bytes < 4 ? 4 : size_in_bytes;
  if (dp::HResult hr = dp::create_committed_resource(*context.device, heap, width, resource_flags, initial_state, &resource);
      dp::failed(hr))
    return platform_failure(hr);
  if (!resource) throw_internal_failure("CreateCommittedResource succeeded without a resource");
  return resource;
}

// The buffer must hold at least 4 bytes per value; nothing here checks its size.
PlatformResult<void> write_upload_buffer(dp::Resource& upload, std::span<const float> values) {
  void* data = nullptr;
  if (dp::HResult hr = dp::map(upload, 0, nullptr, &data); dp::failed(hr)) return platform_failure(hr);
  if (!values.empty()) std::memcpy(data, values.data(), 4 * values.size());
  dp::unmap(upload, 0, nullptr);
  return {};
}

PlatformResult<void> submit_and_wait(const DirectMlContext& context, dp::CommandQueue& queue,
                                     dp::GraphicsCommandList& list) {
  if (dp::HResult hr = dp::close(list); dp::failed(hr)) return platform_failure(hr);
  dp::Ptr<dp::CommandList> command_list;
  if (dp::HResult hr = dp::query_command_list(list, &command_list); dp::failed(hr)) return platform_failure(hr);
  if (!command_list) return std::unexpected(PlatformError{dp::kEPointer, std::nullopt});
  dp::CommandList* lists[] = {command_list.get()};
  dp::execute_command_lists(queue, lists);
  dp::Ptr<dp::Fence> fence;
  if (dp::HResult hr = dp::create_fence(*context.device, 0, &fence); dp::failed(hr)) return platform_failure(hr);
  if (!fence) return empty_failure();
  // The fence starts at 0 and the signal is queued behind the list, so a non-zero value means the
  // list's work is done.
  if (dp::HResult hr = dp::signal(queue, *fence, 1); dp::failed(hr)) return platform_failure(hr);
  while (dp::get_completed_value(*fence) == 0) std::this_thread::yield();
  return {};
}

}  // namespace venlora::accelerator::directml
