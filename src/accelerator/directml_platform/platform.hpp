/*
 * Declares free functions over opaque object types that callers hold through Ptr and pass back by
 * reference. A caller goes from factory to adapter to device, wraps the device for DirectML, then
 * creates, compiles and initializes operators. Work is recorded into a graphics command list,
 * closed, queried as a CommandList, executed on a queue and tracked with a fence. Creation calls
 * return an HResult and hand the object back through a pointer argument, while recording and
 * binding calls return void, so a caller gets no status from them directly.
 */
#pragma once
// A platform layer with exactly the Direct3D 12, DXGI and DirectML calls the
// DirectML back end makes, under their published names. Direct3D 12 does not
// exist on this platform: the layer enumerates no adapter unless the test
// switch (switch.hpp) offers software adapters, which then compute the GEMM
// and element-wise add operators in f32 and refuse, with a platform error,
// every use the back end must not make (sizes, strides, byte sizes, binding
// order, resource states, descriptor counts, map ranges).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace venlora::directml_platform {

using HResult = std::int32_t;
inline constexpr HResult kSOk = 0;
// The literals do not fit a signed 32-bit integer, so the cast wraps them: 0x80004003 becomes
// -2147467261. That negative sign is what failed() tests.
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kDxgiErrorNotFound = static_cast<HResult>(0x887A0002u);
inline constexpr HResult kDxgiErrorInvalidCall = static_cast<HResult>(0x887A0001u);
inline constexpr HResult kDxgiErrorDeviceRemoved = static_cast<HResult>(0x887A0005u);
// Failure is the sign bit, not inequality with kSOk, so a positive success code is not treated as
// an error.
inline constexpr bool failed(HResult hr) { return hr < 0; }

// The thread's error-information object (GetErrorInfo): taken and cleared.
std::optional<std::string> get_error_info();
// The system's message text for a result code, empty when it has none.
std::string system_message(HResult hr);

// ---- enumerations, with their platform values ------------------------------
inline constexpr std::uint32_t kFeatureLevel11_0 = 0xB000;
// In Direct3D 12 the CPU cannot map a Default heap. Data goes in through an Upload buffer and
// comes back through a Readback buffer, with copy_buffer_region between them.
enum class HeapType : std::uint32_t { Default = 1, Upload = 2, Readback = 3 };
inline constexpr std::uint32_t kResourceFlagNone = 0;
inline constexpr std::uint32_t kResourceFlagAllowUnorderedAccess = 4;
inline constexpr std::uint32_t kStateCommon = 0;
inline constexpr std::uint32_t kStateUnorderedAccess = 0x8;
inline constexpr std::uint32_t kStateCopyDest = 0x400;
inline constexpr std::uint32_t kStateCopySource = 0x800;
// A union of read-state bits. It already contains kStateCopySource (0x800), so an upload buffer in
// this state can be copied from without a transition.
inline constexpr std::uint32_t kStateGenericRead = 0xAC3;
inline constexpr std::uint32_t kCommandListTypeDirect = 0;
inline constexpr std::uint32_t kDescriptorHeapTypeCbvSrvUav = 0;
inline constexpr std::uint32_t kDescriptorHeapFlagShaderVisible = 1;
inline constexpr std::uint32_t kAllSubresources = 0xFFFFFFFF;
inline constexpr std::uint32_t kDmlOperatorElementWiseAdd = 4;
inline constexpr std::uint32_t kDmlOperatorGemm = 54;
inline constexpr std::uint32_t kDmlTensorTypeBuffer = 1;
inline constexpr std::uint32_t kDmlTensorDataTypeFloat32 = 1;
inline constexpr std::uint32_t kDmlBindingTypeBuffer = 1;
inline constexpr std::uint32_t kDmlMatrixTransformNone = 0;
inline constexpr std::uint32_t kAdapterFlagSoftware = 2;

// ---- objects ----------------------------------------------------------------
struct Factory;
struct Adapter;
struct Device;       // ID3D12Device
struct DmlDevice;    // IDMLDevice
struct Resource;     // ID3D12Resource
struct CommandQueue;
struct CommandAllocator;
struct GraphicsCommandList;
struct CommandList;  // ID3D12CommandList, from QueryInterface of a graphics list
struct DescriptorHeap;
struct Fence;
struct DmlOperator;
struct CompiledOperator;
struct OperatorInitializer;
struct BindingTable;
struct CommandRecorder;
template <class T>
using Ptr = std::shared_ptr<T>;

// IDMLDispatchable: a compiled operator or an initializer.
struct Dispatchable {
  // These are owning pointers, so a Dispatchable, or a BindingTableDesc holding one, keeps its
  // operator or initializer alive.
  Ptr<CompiledOperator> compiled;
  Ptr<OperatorInitializer> initializer;
};

struct AdapterDesc1 {
  std::string description;
  std::uint32_t flags = 0;
};

// sizes and strides are borrowed arrays of dimension_count entries, and DirectML reads null
// strides as tightly packed. Strides count elements, but the total is in bytes: f32 sizes
// {1,1,2,3} with strides {0,0,4,1} end at element 1*4 + 2*1 = 6, so 7 elements or 28 bytes.
struct BufferTensorDesc {
  std::uint32_t data_type = 0;
  std::uint32_t flags = 0;
  std::uint32_t dimension_count = 0;
  const std::uint32_t* sizes = nullptr;
  const std::uint32_t* strides = nullptr;
  std::uint64_t total_tensor_size_in_bytes = 0;
  std::uint32_t guaranteed_base_offset_alignment = 0;
};
// Operator, tensor and buffer descriptions are chained by raw pointers, so every level must stay
// alive until create_operator returns.
struct TensorDesc {
  std::uint32_t type = 0;
  const BufferTensorDesc* desc = nullptr;
};
// GEMM computes alpha * A * B + beta * C, with A and B transposed as requested. Both factors
// default to zero, so a caller that leaves alpha unset drops the product.
struct GemmOperatorDesc {
  const TensorDesc* a_tensor = nullptr;
  const TensorDesc* b_tensor = nullptr;
  const TensorDesc* c_tensor = nullptr;
  const TensorDesc* output_tensor = nullptr;
  std::uint32_t trans_a = 0;
  std::uint32_t trans_b = 0;
  float alpha = 0.0f;
  float beta = 0.0f;
  const void* fused_activation = nullptr;
};
struct ElementWiseAddOperatorDesc {
  const TensorDesc* a_tensor = nullptr;
  const TensorDesc* b_tensor = nullptr;
  const TensorDesc* output_tensor = nullptr;
};
// type decides how the untyped desc is read: 54 means a GemmOperatorDesc and 4 an
// ElementWiseAddOperatorDesc. The compiler cannot catch a mismatch between the two.
struct OperatorDesc {
  std::uint32_t type = 0;
  const void* desc = nullptr;
};

// Compiled operators and initializers each have their own requirements, so query both before
// sizing a shared heap. A zero resource size means there is no such resource to bind.
struct BindingProperties {
  std::uint32_t required_descriptor_count = 0;
  std::uint64_t temporary_resource_size = 0;
  std::uint64_t persistent_resource_size = 0;
};
struct DescriptorHandle {
  std::uint64_t ptr = 0;
};
// Both handles must name the same place in one shader-visible heap, and size_in_descriptors must
// cover the dispatchable's required descriptor count.
struct BindingTableDesc {
  Dispatchable dispatchable;
  DescriptorHandle cpu_descriptor_handle;
  DescriptorHandle gpu_descriptor_handle;
  std::uint32_t size_in_descriptors = 0;
};
// The raw pointer does not keep the buffer alive. The binding covers bytes from offset up to, but
// not including, offset + size_in_bytes.
struct BufferBinding {
  Resource* buffer = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size_in_bytes = 0;
};
struct BindingDesc {
  std::uint32_t type = 0;
  const BufferBinding* desc = nullptr;
};
// state_before must match the state the resource is in at that point of the list. Reading back a
// shader result, for example, goes from 0x8 to 0x800 before the copy.
struct TransitionBarrier {
  Resource* resource = nullptr;
  std::uint32_t subresource = kAllSubresources;
  std::uint32_t state_before = 0;
  std::uint32_t state_after = 0;
};
// A half-open byte range. Equal begin and end mean that nothing is read or written, which differs
// from a null range pointer, where Direct3D 12 assumes the whole subresource.
struct Range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// ---- entry points (load-time imports) ---------------------------------------
HResult create_dxgi_factory1(Ptr<Factory>* factory);
HResult d3d12_create_device(Adapter* adapter, std::uint32_t minimum_feature_level, Ptr<Device>* device);
HResult dml_create_device(Device* device, std::uint32_t flags, Ptr<DmlDevice>* dml_device);

// ---- interface methods --------------------------------------------------------
HResult enum_adapters1(Factory& factory, std::uint32_t index, Ptr<Adapter>* adapter);
HResult get_desc1(Adapter& adapter, AdapterDesc1* desc);

HResult create_committed_resource(Device& device, HeapType heap, std::uint64_t width, std::uint32_t resource_flags,
                                  std::uint32_t initial_state, Ptr<Resource>* resource);
HResult map(Resource& resource, std::uint32_t subresource, const Range* read_range, void** data);
void unmap(Resource& resource, std::uint32_t subresource, const Range* written_range);

HResult create_command_queue(Device& device, std::uint32_t type, Ptr<CommandQueue>* queue);
HResult create_command_allocator(Device& device, std::uint32_t type, Ptr<CommandAllocator>* allocator);
HResult create_command_list(Device& device, std::uint32_t node_mask, std::uint32_t type, CommandAllocator& allocator,
                            Ptr<GraphicsCommandList>* list);
HResult create_descriptor_heap(Device& device, std::uint32_t type, std::uint32_t num_descriptors, std::uint32_t flags,
                               Ptr<DescriptorHeap>* heap);
DescriptorHandle get_cpu_descriptor_handle_for_heap_start(DescriptorHeap& heap);
DescriptorHandle get_gpu_descriptor_handle_for_heap_start(DescriptorHeap& heap);
HResult create_fence(Device& device, std::uint64_t initial_value, Ptr<Fence>* fence);
// Work signalled with value v is finished once this returns at least v. Direct3D 12 reports the
// maximum 64-bit value after device removal, so a large result alone does not prove success.
std::uint64_t get_completed_value(Fence& fence);

// The heap behind a binding table must be set on the list before record_dispatch, and again after
// the list is reset.
void set_descriptor_heaps(GraphicsCommandList& list, std::span<DescriptorHeap* const> heaps);
void copy_buffer_region(GraphicsCommandList& list, Resource& dst, std::uint64_t dst_offset, Resource& src,
                        std::uint64_t src_offset, std::uint64_t bytes);
void resource_barrier(GraphicsCommandList& list, std::span<const TransitionBarrier> barriers);
HResult close(GraphicsCommandList& list);
HResult reset(GraphicsCommandList& list, CommandAllocator& allocator);
// Direct3D 12 allows this only once the GPU has finished every list recorded from the allocator.
// Wait on the fence first, then reset the allocator, then the list.
HResult reset(CommandAllocator& allocator);
// The two list types are unrelated here, so a graphics list has to pass through this query before
// execute_command_lists will accept it.
HResult query_command_list(GraphicsCommandList& list, Ptr<CommandList>* out);
void execute_command_lists(CommandQueue& queue, std::span<CommandList* const> lists);
HResult signal(CommandQueue& queue, Fence& fence, std::uint64_t value);

HResult create_operator(DmlDevice& device, const OperatorDesc& desc, Ptr<DmlOperator>* op);
HResult compile_operator(DmlDevice& device, DmlOperator& op, std::uint32_t flags, Ptr<CompiledOperator>* compiled);
// The initializer must run on the GPU before the first dispatch of the operators it covers,
// because it fills their persistent resources.
HResult create_operator_initializer(DmlDevice& device, std::span<const Ptr<CompiledOperator>> operators,
                                    Ptr<OperatorInitializer>* initializer);
BindingProperties get_binding_properties(const Dispatchable& dispatchable);
HResult query_dispatchable(const Ptr<CompiledOperator>& compiled, Dispatchable* out);
HResult query_dispatchable(const Ptr<OperatorInitializer>& initializer, Dispatchable* out);
HResult create_binding_table(DmlDevice& device, const BindingTableDesc& desc, Ptr<BindingTable>* table);
// Points an existing table at another dispatchable, such as the operator after its initializer.
// Earlier bindings do not carry over and must be made again.
HResult reset(BindingTable& table, const BindingTableDesc& desc);
void bind_inputs(BindingTable& table, std::span<const BindingDesc> bindings);
void bind_outputs(BindingTable& table, std::span<const BindingDesc> bindings);
void bind_temporary_resource(BindingTable& table, const BindingDesc& binding);
// Used when dispatching the operator itself. While initializing, DirectML takes the persistent
// resource as an output of the initializer instead.
void bind_persistent_resource(BindingTable& table, const BindingDesc& binding);
HResult create_command_recorder(DmlDevice& device, Ptr<CommandRecorder>* recorder);
// Only records. Nothing runs until the list is closed and executed, so bound resources and
// descriptors must stay valid until the fence confirms completion.
void record_dispatch(CommandRecorder& recorder, GraphicsCommandList& list, const Dispatchable& dispatchable,
                     BindingTable& table);

}  // namespace venlora::directml_platform
