// Factory, adapters, devices, resources, queues, lists, heaps and fences.
#include <cstring>

#include "accelerator/directml_platform/objects.hpp"

namespace venlora::directml_platform {

namespace {

// Each descriptor heap takes a base of its own from this counter. The bases are plain numbers that
// serve as handles, not addresses of memory, and record_dispatch compares them to tell whether a
// binding table belongs to a list's heap. The counter is atomic so that two threads creating heaps
// cannot draw the same base.
std::atomic<std::uint64_t> next_heap_base{0x10000};

// The common shape of a creation call: the switch's verdict, then either an
// object or success without one.
template <class T, class Make>
HResult create(std::string_view call, Ptr<T>* out, Make make) {
  *out = nullptr;
  // The out pointer is already null here, so a failure leaves no stale object behind. The gate
  // comes before the checks in `make`, so an injected failure wins even when the arguments are
  // invalid too.
  if (HResult hr = gate(call); failed(hr)) return hr;
  // The caller gets S_OK with a null object, so it has to test the pointer as well as the result.
  if (succeeds_without_object(call)) return kSOk;
  return make();
}

}  // namespace

HResult create_dxgi_factory1(Ptr<Factory>* factory) {
  return create("CreateDXGIFactory1", factory, [&] {
    std::uint32_t adapters = 0;
    // The count is fixed in the factory at creation. It starts at zero, so if the call leaves it
    // alone, the first enumeration already answers not found.
    software_adapters_on(&adapters);
    *factory = std::make_shared<Factory>(Factory{adapters});
    count_factory();
    return kSOk;
  });
}

HResult enum_adapters1(Factory& factory, std::uint32_t index, Ptr<Adapter>* adapter) {
  return create("EnumAdapters1", adapter, [&] {
    // Callers count the index up until this result ends the enumeration: with two adapters,
    // indices 0 and 1 succeed and 2 is not found.
    if (index >= factory.adapters) return kDxgiErrorNotFound;
    *adapter = std::make_shared<Adapter>(Adapter{index});
    return kSOk;
  });
}

HResult get_desc1(Adapter& adapter, AdapterDesc1* desc) {
  // No object is handed out here, so the gate is asked directly; on an injected failure `desc`
  // stays as the caller left it.
  if (HResult hr = gate("GetDesc1"); failed(hr)) return hr;
  desc->description = "venlora software adapter " + std::to_string(adapter.index);
  desc->flags = kAdapterFlagSoftware;
  return kSOk;
}

HResult d3d12_create_device(Adapter* adapter, std::uint32_t minimum_feature_level, Ptr<Device>* device) {
  return create("D3D12CreateDevice", device, [&] {
    // A minimum level equal to kFeatureLevel11_0 or below is accepted, anything above it is
    // refused.
    if (!adapter || minimum_feature_level > kFeatureLevel11_0) return kEInvalidArg;
    *device = std::make_shared<Device>(Device{adapter->index});
    count_device();
    return kSOk;
  });
}

HResult dml_create_device(Device* device, std::uint32_t flags, Ptr<DmlDevice>* dml_device) {
  return create("DMLCreateDevice", dml_device, [&] {
    if (!device || flags != 0) return kEInvalidArg;
    *dml_device = std::make_shared<DmlDevice>();
    return kSOk;
  });
}

HResult create_committed_resource(Device&, HeapType heap, std::uint64_t width, std::uint32_t resource_flags,
                                  std::uint32_t initial_state, Ptr<Resource>* resource) {
  return create("CreateCommittedResource", resource, [&]() -> HResult {
    const bool uav = (resource_flags & kResourceFlagAllowUnorderedAccess) != 0;
    // The heap rules: upload buffers start readable, read-back buffers as
    // copy destinations, and neither allows unordered access.
    if (width == 0) return fail_with(kEInvalidArg, "a buffer needs a width of at least one byte");
    // A default-heap buffer passes this check and the next with any initial state and flags; its
    // state matters only once a recorded command uses it.
    if (heap == HeapType::Upload && (initial_state != kStateGenericRead || uav))
      return fail_with(kEInvalidArg, "an upload buffer must start in the generic read state without unordered access");
    if (heap == HeapType::Readback && (initial_state != kStateCopyDest || uav))
      return fail_with(kEInvalidArg, "a read-back buffer must start as a copy destination without unordered access");
    // The limit is 4 GiB: a width of exactly 2^32 goes on to the allocation, one byte more is
    // refused before any memory is requested.
    if (width > (std::uint64_t{1} << 32)) return kEOutOfMemory;
    auto r = std::make_shared<Resource>();
    r->heap = heap;
    r->flags = resource_flags;
    r->state = initial_state;
    // The buffer starts zero-filled and has its final size from here on. The pointer that map
    // returns points into this vector, so resizing it later would leave that pointer dangling.
    r->data.assign(width, std::byte{0});
    *resource = std::move(r);
    return kSOk;
  });
}

HResult map(Resource& resource, std::uint32_t subresource, const Range* read_range, void** data) {
  *data = nullptr;
  if (HResult hr = gate("Map"); failed(hr)) return hr;
  // A default-heap buffer has no host pointer to give; its contents are reached by copying through
  // an upload or read-back buffer.
  if (subresource != 0 || resource.heap == HeapType::Default)
    return fail_with(kEInvalidArg, "only subresource 0 of an upload or read-back buffer can be mapped");
  // The range is half-open, so an end equal to the buffer's size is valid. A null range skips this
  // check and the next one.
  if (read_range && (read_range->begin > read_range->end || read_range->end > resource.data.size()))
    return fail_with(kEInvalidArg, "the read range lies outside the buffer");
  // An explicit empty range such as {0, 0} says that nothing will be read, which contradicts
  // mapping a read-back buffer; for an upload buffer the same range is accepted.
  if (resource.heap == HeapType::Readback && read_range && read_range->end == read_range->begin)
    return fail_with(kEInvalidArg, "a read-back buffer is mapped with an empty read range");
  resource.mapped = true;
  *data = resource.data.data();
  return kSOk;
}

// The mapped pointer leads straight to the buffer's own bytes, so there is nothing to copy back
// and the written range can be ignored.
void unmap(Resource& resource, std::uint32_t, const Range*) { resource.mapped = false; }

HResult create_command_queue(Device&, std::uint32_t type, Ptr<CommandQueue>* queue) {
  return create("CreateCommandQueue", queue, [&] {
    if (type != kCommandListTypeDirect) return kEInvalidArg;
    *queue = std::make_shared<CommandQueue>();
    return kSOk;
  });
}

HResult create_command_allocator(Device&, std::uint32_t type, Ptr<CommandAllocator>* allocator) {
  return create("CreateCommandAllocator", allocator, [&] {
    if (type != kCommandListTypeDirect) return kEInvalidArg;
    *allocator = std::make_shared<CommandAllocator>();
    return kSOk;
  });
}

HResult create_command_list(Device&, std::uint32_t node_mask, std::uint32_t type, CommandAllocator& allocator,
                            Ptr<GraphicsCommandList>* list) {
  return create("CreateCommandList", list, [&] {
    // An allocator that already backs a list is refused, so two lists cannot be created on the
    // same one.
    if (node_mask != 0 || type != kCommandListTypeDirect || allocator.recording) return kEInvalidArg;
    auto l = std::make_shared<GraphicsCommandList>();
    // The list borrows the allocator through a bare pointer and does not keep it alive. A new list
    // is open, so recording can start at once, and a reset before the first close fails.
    l->allocator = &allocator;
    allocator.recording = true;
    *list = std::move(l);
    return kSOk;
  });
}

HResult create_descriptor_heap(Device&, std::uint32_t type, std::uint32_t num_descriptors, std::uint32_t flags,
                               Ptr<DescriptorHeap>* heap) {
  return create("CreateDescriptorHeap", heap, [&]() -> HResult {
    if (type != kDescriptorHeapTypeCbvSrvUav || num_descriptors == 0)
      return fail_with(kEInvalidArg, "a descriptor heap needs at least one descriptor");
    auto h = std::make_shared<DescriptorHeap>();
    h->descriptors = num_descriptors;
    h->shader_visible = (flags & kDescriptorHeapFlagShaderVisible) != 0;
    // fetch_add returns the value before the addition: the first heap gets 0x10000, the second
    // 0x20000.
    h->base = next_heap_base.fetch_add(0x10000);
    count_heap(num_descriptors);
    *heap = std::move(h);
    return kSOk;
  });
}

DescriptorHandle get_cpu_descriptor_handle_for_heap_start(DescriptorHeap& heap) { return {heap.base}; }
// Bases are multiples of 0x10000, so the lowest bit is free to mark the GPU handle: base 0x10000
// gives 0x10001. A GPU handle passed where the CPU handle belongs therefore fails the comparison
// in record_dispatch.
DescriptorHandle get_gpu_descriptor_handle_for_heap_start(DescriptorHeap& heap) { return {heap.base | 1}; }

HResult create_fence(Device&, std::uint64_t initial_value, Ptr<Fence>* fence) {
  return create("CreateFence", fence, [&] {
    auto f = std::make_shared<Fence>();
    f->value.store(initial_value);
    count_fence();
    *fence = std::move(f);
    return kSOk;
  });
}

// The acquire load pairs with the release store in signal: a thread that sees the signalled value
// also sees the buffer writes the signalling thread made before it.
std::uint64_t get_completed_value(Fence& fence) { return fence.value.load(std::memory_order_acquire); }

void set_descriptor_heaps(GraphicsCommandList& list, std::span<DescriptorHeap* const> heaps) {
  if (!list.open) {
    // Recording calls return nothing, so the error is parked in the list until close reports it; a
    // later error replaces an earlier one.
    list.record_error = "SetDescriptorHeaps on a closed command list";
    return;
  }
  // Only the first heap is kept, and an empty span unsets the current one.
  list.heap = heaps.empty() ? nullptr : heaps[0];
  if (list.heap && !list.heap->shader_visible) list.record_error = "the descriptor heap is not shader-visible";
}

void copy_buffer_region(GraphicsCommandList& list, Resource& dst, std::uint64_t dst_offset, Resource& src,
                        std::uint64_t src_offset, std::uint64_t bytes) {
  if (!list.open) {
    list.record_error = "CopyBufferRegion on a closed command list";
    return;
  }
  // The buffers are captured by reference, so both must outlive every execution of the list.
  // States are checked when the command runs, because barriers recorded ahead of it change them
  // only then.
  list.commands.push_back([&dst, dst_offset, &src, src_offset, bytes]() -> std::optional<std::string> {
    // An upload buffer stays in the generic read state and may be copied from without a barrier;
    // other buffers must first move to the copy-source state.
    const bool readable = src.state == kStateCopySource || (src.heap == HeapType::Upload && src.state == kStateGenericRead);
    if (!readable) return "the copy source is not in a copy-source state";
    if (dst.state != kStateCopyDest) return "the copy destination is not in the copy-destination state";
    if (src_offset + bytes > src.data.size() || dst_offset + bytes > dst.data.size())
      return "the copy runs past the end of a buffer";
    std::memcpy(dst.data.data() + dst_offset, src.data.data() + src_offset, bytes);
    return std::nullopt;
  });
}

void resource_barrier(GraphicsCommandList& list, std::span<const TransitionBarrier> barriers) {
  if (!list.open) {
    list.record_error = "ResourceBarrier on a closed command list";
    return;
  }
  for (const TransitionBarrier& b : barriers) {
    if (!b.resource || b.subresource != kAllSubresources) {
      // Recording stops at the first bad barrier; those before it in the span are already in the
      // list.
      list.record_error = "a transition barrier must name a resource and all its subresources";
      return;
    }
    Resource* r = b.resource;
    // The values are copied out so that the caller's barrier array may go away after the call; the
    // resource itself must live until the list has run.
    const std::uint32_t before = b.state_before, after = b.state_after;
    list.commands.push_back([r, before, after]() -> std::optional<std::string> {
      // Recording the same copy-destination to unordered-access barrier twice fails on the second
      // run of this check, as the first one has already changed the state.
      if (r->state != before) return "a transition barrier's before-state differs from the resource's state";
      if (after == kStateUnorderedAccess && !(r->flags & kResourceFlagAllowUnorderedAccess))
        return "a buffer without unordered access moved to the unordered-access state";
      r->state = after;
      return std::nullopt;
    });
  }
}

HResult close(GraphicsCommandList& list) {
  if (HResult hr = gate("Close"); failed(hr)) return hr;
  if (!list.open) return fail_with(kEFail, "the command list is already closed");
  // The list closes even when an error is then reported, so it can be reset and recorded again.
  // Taking the error out of the list keeps it from being reported twice.
  list.open = false;
  if (list.record_error) return fail_with(kEInvalidArg, *std::exchange(list.record_error, std::nullopt));
  return kSOk;
}

HResult reset(GraphicsCommandList& list, CommandAllocator& allocator) {
  if (HResult hr = gate("Reset"); failed(hr)) return hr;
  if (list.open) return fail_with(kEFail, "a command list is reset while still recording");
  list.open = true;
  list.commands.clear();
  // The heap does not survive a reset, so set_descriptor_heaps must be called again before the
  // next record_dispatch.
  list.heap = nullptr;
  list.allocator = &allocator;
  return kSOk;
}

HResult reset(CommandAllocator& allocator) {
  if (HResult hr = gate("Reset"); failed(hr)) return hr;
  (void)allocator;
  return kSOk;
}

// The result points at the list without sharing its ownership: aliasing an empty shared pointer
// gives a usable pointer with no reference count, so destroying the result never deletes the list.
HResult query_command_list(GraphicsCommandList& list, Ptr<CommandList>* out) {
  *out = nullptr;
  if (HResult hr = gate("QueryInterface"); failed(hr)) return hr;
  if (succeeds_without_object("QueryInterface")) return kSOk;
  // The list object outlives the query: it is held by its creator.
  *out = std::make_shared<CommandList>(CommandList{Ptr<GraphicsCommandList>(Ptr<void>(), &list)});
  return kSOk;
}

void execute_command_lists(CommandQueue& queue, std::span<CommandList* const> lists) {
  count_submission();
  for (CommandList* entry : lists) {
    GraphicsCommandList& list = *entry->list;
    // Lists ahead of the open one have already run by now, and their effects remain.
    if (list.open) {
      queue.execution_error = "an open command list was executed";
      return;
    }
    // Commands run on the calling thread, in recorded order, and stay in the list, so a closed
    // list can be executed again. The first violation ends the whole submission.
    for (auto& command : list.commands)
      if (auto violation = command()) {
        queue.execution_error = std::move(violation);
        return;
      }
  }
}

// Execution has finished by the time execute_command_lists returns, so the fence can take its
// value at once. After a violation the fence is not advanced, so a caller must check this result
// before waiting for the value. Reporting clears the error, and the next signal can succeed.
HResult signal(CommandQueue& queue, Fence& fence, std::uint64_t value) {
  if (HResult hr = gate("Signal"); failed(hr)) return hr;
  // Work runs at submission; a violation found then removes nothing but
  // this queue's work, reported here.
  if (queue.execution_error)
    return fail_with(kDxgiErrorDeviceRemoved, "command list execution failed: " + *std::exchange(queue.execution_error, std::nullopt));
  fence.value.store(value, std::memory_order_release);
  return kSOk;
}

}  // namespace venlora::directml_platform
