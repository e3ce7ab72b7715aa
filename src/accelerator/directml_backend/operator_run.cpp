// One operator run: create, compile and initialise the operator, upload the
// inputs, dispatch, and read the output back; three submissions on one list.
#include <cstring>

#include "accelerator/directml_backend/context.hpp"

namespace venlora::accelerator::directml {

namespace {

// Keeps both buffers of one input alive until the run returns, well past the dispatch that reads
// them.
struct UploadedInput {
  dp::Ptr<dp::Resource> buffer;
  std::uint64_t size_in_bytes = 0;
  dp::Ptr<dp::Resource> upload;
};

// Stores the address of its argument, so the binding passed in must be a named object that
// outlives the use of the description.
dp::BindingDesc buffer_binding(const dp::BufferBinding& b) { return {dp::kDmlBindingTypeBuffer, &b}; }

}  // namespace

// Without a shared context the error carries no description and code 0, the same as for a call
// that succeeded without its object.
PlatformResult<std::vector<float>> run_directml_operator(const dp::OperatorDesc& desc,
                                                          std::span<const std::vector<float>> inputs,
                                                          std::size_t output_len) {
  const DirectMlContext* context = shared_directml_context();
  if (!context) return empty_failure();
  return run_directml_operator_on(*context, desc, inputs, output_len);
}

PlatformResult<std::vector<float>> run_directml_operator_on(const DirectMlContext& context, const dp::OperatorDesc& desc,
                                                             std::span<const std::vector<float>> inputs,
                                                             std::size_t output_len) {
  dp::Device& device = *context.device;
  dp::DmlDevice& dml = *context.dml_device;
// Returns from the enclosing function on a failed code, and the smart pointers release what was
// made so far. It is undefined again at the end of the function.
#define VL_PLATFORM(call)                                     \
  do {                                                        \
    if (dp::HResult vl_hr_ = (call); dp::failed(vl_hr_)) return platform_failure(vl_hr_); \
  } while (0)

  dp::Ptr<dp::DmlOperator> op;
  VL_PLATFORM(dp::create_operator(dml, desc, &op));
  // A missing operator or compiled operator throws, while the later objects that come back empty
  // are reported as an ordinary error value.
  if (!op) throw_internal_failure("CreateOperator succeeded without an operator");
  dp::Ptr<dp::CompiledOperator> compiled;
  VL_PLATFORM(dp::compile_operator(dml, *op, 0, &compiled));
  if (!compiled) throw_internal_failure("CompileOperator succeeded without a compiled operator");
  dp::Ptr<dp::OperatorInitializer> initializer;
  const dp::Ptr<dp::CompiledOperator> to_initialize[] = {compiled};
  VL_PLATFORM(dp::create_operator_initializer(dml, to_initialize, &initializer));
  if (!initializer) return empty_failure();

  dp::Dispatchable init_dispatchable{nullptr, initializer};
  dp::Dispatchable op_dispatchable{compiled, nullptr};
  const dp::BindingProperties init_props = dp::get_binding_properties(init_dispatchable);
  const dp::BindingProperties op_props = dp::get_binding_properties(op_dispatchable);
  // The initialiser and the operator use the same heap one after the other, so it is sized for the
  // larger need; 3 and 5 descriptors make a heap of 5. The minimum of 1 avoids asking for an empty
  // heap.
  std::uint32_t descriptors = std::max(init_props.required_descriptor_count, op_props.required_descriptor_count);
  if (descriptors == 0) descriptors = 1;

  dp::Ptr<dp::CommandQueue> queue;
  VL_PLATFORM(dp::create_command_queue(device, dp::kCommandListTypeDirect, &queue));
  if (!queue) return empty_failure();
  dp::Ptr<dp::CommandAllocator> allocator;
  VL_PLATFORM(dp::create_command_allocator(device, dp::kCommandListTypeDirect, &allocator));
  if (!allocator) return empty_failure();
  dp::Ptr<dp::GraphicsCommandList> list;
  VL_PLATFORM(dp::create_command_list(device, 0, dp::kCommandListTypeDirect, *allocator, &list));
  if (!list) return empty_failure();

  dp::Ptr<dp::DescriptorHeap> heap;
  VL_PLATFORM(dp::create_descriptor_heap(device, dp::kDescriptorHeapTypeCbvSrvUav, descriptors,
                                         dp::kDescriptorHeapFlagShaderVisible, &heap));
  if (!heap) return empty_failure();
  dp::DescriptorHeap* heaps[] = {heap.get()};
  // The heap must be set on the list before a dispatch is recorded, because the binding table's
  // descriptors live in it.
  dp::set_descriptor_heaps(*list, heaps);

  dp::Dispatchable queried;
  VL_PLATFORM(dp::query_dispatchable(initializer, &queried));
  if (!queried.initializer) return std::unexpected(PlatformError{dp::kEPointer, std::nullopt});
  const dp::DescriptorHandle cpu = dp::get_cpu_descriptor_handle_for_heap_start(*heap);
  const dp::DescriptorHandle gpu = dp::get_gpu_descriptor_handle_for_heap_start(*heap);
  dp::Ptr<dp::BindingTable> table;
  VL_PLATFORM(dp::create_binding_table(dml, {queried, cpu, gpu, descriptors}, &table));
  if (!table) return empty_failure();

  // One scratch buffer serves both dispatches, so the larger size wins. The persistent buffer is
  // sized by the operator alone, which reads what its initialisation left there.
  const std::uint64_t temporary_size = std::max(init_props.temporary_resource_size, op_props.temporary_resource_size);
  const std::uint64_t persistent_size = op_props.persistent_resource_size;
  dp::Ptr<dp::Resource> temporary, persistent;
  if (temporary_size > 0)
    temporary = VL_TRY(create_committed_buffer(context, dp::HeapType::Default, temporary_size,
                                               dp::kResourceFlagAllowUnorderedAccess, dp::kStateCommon));
  if (persistent_size > 0)
    persistent = VL_TRY(create_committed_buffer(context, dp::HeapType::Default, persistent_size,
                                                dp::kResourceFlagAllowUnorderedAccess, dp::kStateCommon));
  const dp::BufferBinding temporary_binding{temporary.get(), 0, temporary_size};
  const dp::BufferBinding persistent_binding{persistent.get(), 0, persistent_size};
  if (temporary) dp::bind_temporary_resource(*table, buffer_binding(temporary_binding));
  // For the initialiser the persistent buffer is an output; the operator's dispatch below binds
  // the same buffer as its persistent resource.
  if (persistent) {
    const dp::BindingDesc outputs[] = {buffer_binding(persistent_binding)};
    dp::bind_outputs(*table, outputs);
  }

  dp::Ptr<dp::CommandRecorder> recorder;
  VL_PLATFORM(dp::create_command_recorder(dml, &recorder));
  if (!recorder) return empty_failure();
  // First submission: initialises the operator. It has to finish before the operator itself is
  // dispatched.
  dp::record_dispatch(*recorder, *list, queried, *table);
  VL_CHECK(submit_and_wait(context, *queue, *list));
  // An allocator may be reset only once the device has finished the lists recorded from it, which
  // the wait just above ensures. It goes before the list, which then starts recording into it
  // anew.
  VL_PLATFORM(dp::reset(*allocator));
  VL_PLATFORM(dp::reset(*list, *allocator));

  // Resetting the list cleared its descriptor heaps, so they are set again before the next
  // dispatch.
  dp::set_descriptor_heaps(*list, heaps);
  VL_PLATFORM(dp::query_dispatchable(compiled, &queried));
  if (!queried.compiled) return std::unexpected(PlatformError{dp::kEPointer, std::nullopt});
  // Points the table at the compiled operator and reuses the same descriptors. The initialiser's
  // bindings no longer apply, so the temporary, persistent, input and output buffers are all bound
  // afresh.
  VL_PLATFORM(dp::reset(*table, {queried, cpu, gpu, descriptors}));
  if (temporary) dp::bind_temporary_resource(*table, buffer_binding(temporary_binding));
  if (persistent) dp::bind_persistent_resource(*table, buffer_binding(persistent_binding));

  // Each upload buffer outlives the copy recorded from it.
  std::vector<UploadedInput> uploaded;
  uploaded.reserve(inputs.size());
  for (const auto& values : inputs) {
    UploadedInput in;
    in.size_in_bytes = 4 * static_cast<std::uint64_t>(values.size());
    in.upload = VL_TRY(create_committed_buffer(context, dp::HeapType::Upload, in.size_in_bytes, dp::kResourceFlagNone,
                                               dp::kStateGenericRead));
    // The CPU can't write to a default heap, so values go into an upload buffer first, and the
    // list copies them across on the device.
    VL_CHECK(write_upload_buffer(*in.upload, values));
    in.buffer = VL_TRY(create_committed_buffer(context, dp::HeapType::Default, in.size_in_bytes,
                                               dp::kResourceFlagAllowUnorderedAccess, dp::kStateCopyDest));
    dp::copy_buffer_region(*list, *in.buffer, 0, *in.upload, 0, in.size_in_bytes);
    // The dispatch reads its inputs as unordered-access buffers, so each one leaves the copy state
    // once its copy is recorded.
    const dp::TransitionBarrier barrier[] = {
        {in.buffer.get(), dp::kAllSubresources, dp::kStateCopyDest, dp::kStateUnorderedAccess}};
    dp::resource_barrier(*list, barrier);
    uploaded.push_back(std::move(in));
  }
  const std::uint64_t output_bytes = 4 * static_cast<std::uint64_t>(output_len);
  // Created directly in the unordered-access state, since the operator writes it and nothing is
  // copied in beforehand.
  auto output = VL_TRY(create_committed_buffer(context, dp::HeapType::Default, output_bytes,
                                               dp::kResourceFlagAllowUnorderedAccess, dp::kStateUnorderedAccess));

  std::vector<dp::BufferBinding> input_bindings;
  // All bindings are in place before the next loop takes their addresses. Merging the two loops
  // would let a growing vector move them and leave the earlier descriptions pointing at freed
  // memory.
  for (const auto& in : uploaded) input_bindings.push_back({in.buffer.get(), 0, in.size_in_bytes});
  std::vector<dp::BindingDesc> input_descs;
  for (const auto& b : input_bindings) input_descs.push_back(buffer_binding(b));
  dp::bind_inputs(*table, input_descs);
  const dp::BufferBinding output_binding{output.get(), 0, output_bytes};
  const dp::BindingDesc output_descs[] = {buffer_binding(output_binding)};
  dp::bind_outputs(*table, output_descs);

  // Second submission: the input copies, their barriers and the operator run in the order they
  // were recorded.
  dp::record_dispatch(*recorder, *list, queried, *table);
  VL_CHECK(submit_and_wait(context, *queue, *list));
  VL_PLATFORM(dp::reset(*allocator));
  VL_PLATFORM(dp::reset(*list, *allocator));

  auto readback = VL_TRY(create_committed_buffer(context, dp::HeapType::Readback, output_bytes, dp::kResourceFlagNone,
                                                 dp::kStateCopyDest));
  // The output must leave the unordered-access state before it can be the source of a copy.
  const dp::TransitionBarrier to_copy[] = {
      {output.get(), dp::kAllSubresources, dp::kStateUnorderedAccess, dp::kStateCopySource}};
  dp::resource_barrier(*list, to_copy);
  dp::copy_buffer_region(*list, *readback, 0, *output, 0, output_bytes);
  // Third submission: the wait ends with the copy complete, so the mapping below sees finished
  // values.
  VL_CHECK(submit_and_wait(context, *queue, *list));

  // Tells the platform which bytes the CPU will read: three values make the range 0 to 12.
  const dp::Range read_range{0, output_bytes};
  void* data = nullptr;
  VL_PLATFORM(dp::map(*readback, 0, &read_range, &data));
  std::vector<float> values(output_len);
  // Copied out before unmapping, because data is no longer valid after that and the buffer goes
  // away with the run.
  if (output_len > 0) std::memcpy(values.data(), data, 4 * output_len);
  dp::unmap(*readback, 0, nullptr);
  return values;
#undef VL_PLATFORM
}

}  // namespace venlora::accelerator::directml
