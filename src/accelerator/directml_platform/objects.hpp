#pragma once
// The software objects behind the platform interfaces (internal).
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>
#include <string_view>

#include "accelerator/directml_platform/platform.hpp"

namespace venlora::directml_platform {

struct Factory {
  std::uint32_t adapters = 0;
};
struct Adapter {
  std::uint32_t index = 0;
};
struct Device {
  std::uint32_t adapter = 0;
};
struct DmlDevice {
  Ptr<Device> device;
};
struct Resource {
  HeapType heap = HeapType::Default;
  std::uint32_t flags = 0;
  std::uint32_t state = 0;
  std::vector<std::byte> data;
  bool mapped = false;
};
struct DescriptorHeap {
  std::uint32_t descriptors = 0;
  bool shader_visible = false;
  std::uint64_t base = 0;
};
struct Fence {
  std::atomic<std::uint64_t> value{0};
};

struct Tensor {
  std::array<std::uint32_t, 4> sizes{};
  std::uint64_t bytes = 0;
};
struct DmlOperator {
  std::uint32_t type = 0;
  std::vector<Tensor> inputs;  // GEMM: A, B, C; add: A, B
  Tensor output;
};
struct CompiledOperator {
  DmlOperator op;
  BindingProperties properties;
  bool initialized = false;  // set when its initializer ran on a queue
};
struct OperatorInitializer {
  Ptr<CompiledOperator> target;
  BindingProperties properties;
};

struct BoundBuffer {
  Resource* buffer = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
struct BindingTable {
  BindingTableDesc desc;
  DescriptorHeap* heap = nullptr;
  std::vector<BoundBuffer> inputs;
  std::vector<BoundBuffer> outputs;
  std::optional<BoundBuffer> temporary;
  std::optional<BoundBuffer> persistent;
};
struct CommandRecorder {};

// A recorded command runs when its list is executed; it returns the text of
// a violation, or nothing.
using Command = std::function<std::optional<std::string>()>;

struct CommandAllocator {
  bool recording = false;
};
struct GraphicsCommandList {
  CommandAllocator* allocator = nullptr;
  bool open = true;
  std::vector<Command> commands;
  std::optional<std::string> record_error;
  DescriptorHeap* heap = nullptr;
};
struct CommandList {
  Ptr<GraphicsCommandList> list;
};
struct CommandQueue {
  std::optional<std::string> execution_error;
};

// Consults the test switch for one call: the injected result code (the
// error description is left for get_error_info), else S_OK.
HResult gate(std::string_view call);
// Whether the call is to report success without returning its object.
bool succeeds_without_object(std::string_view call);
// Records an error description for the calling thread and returns `hr`.
HResult fail_with(HResult hr, std::string message);
void count_operator();
void count_submission();
void count_fence();
void count_device();
void count_factory();
void count_heap(std::uint32_t descriptors);
bool software_adapters_on(std::uint32_t* adapters);

}  // namespace venlora::directml_platform
