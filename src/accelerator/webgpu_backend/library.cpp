/*
 * Supplies the wgpu C functions the back end links against by passing the calls on to a library
 * opened at run time. The first call of entries() opens it and looks the functions up by name into
 * one process-wide table, which then stays unchanged. From there a call goes from an extern "C"
 * function through the table slot of the same name. wgpuCreateInstance is the gate: it hands out
 * an instance only when the table is complete, and the other forwarders rely on that. A new entry
 * point needs a slot, a lookup and a forwarder.
 */
#include "accelerator/webgpu_backend/library.hpp"

#include <dlfcn.h>

#include <wgpu.h>

// The extension names no WebGPU library among its dependencies: the wgpu
// package that ships it is optional (it cannot install everywhere). Each
// entry point the back end calls is defined here and forwards to the
// library, opened on first use by its file name through the extension's
// search path (the wgpu package's folder beside an installed wheel, the
// development environment's in a build tree). Without the library
// wgpuCreateInstance returns no instance and the back end is unavailable;
// every other entry point is only reached with a handle the library made.
namespace venlora::accelerator::webgpu {
namespace {

// One function pointer per forwarded entry point. The types are taken from the declarations in
// wgpu.h, so when a header changes a signature, the slot changes with it and a forwarder that no
// longer fits fails to compile. Slots stay null until they are resolved.
struct Entries {
  decltype(&::wgpuAdapterGetInfo) wgpuAdapterGetInfo = nullptr;
  decltype(&::wgpuAdapterInfoFreeMembers) wgpuAdapterInfoFreeMembers = nullptr;
  decltype(&::wgpuAdapterRelease) wgpuAdapterRelease = nullptr;
  decltype(&::wgpuAdapterRequestDevice) wgpuAdapterRequestDevice = nullptr;
  decltype(&::wgpuBindGroupLayoutRelease) wgpuBindGroupLayoutRelease = nullptr;
  decltype(&::wgpuBindGroupRelease) wgpuBindGroupRelease = nullptr;
  decltype(&::wgpuBufferGetConstMappedRange) wgpuBufferGetConstMappedRange = nullptr;
  decltype(&::wgpuBufferGetSize) wgpuBufferGetSize = nullptr;
  decltype(&::wgpuBufferMapAsync) wgpuBufferMapAsync = nullptr;
  decltype(&::wgpuBufferRelease) wgpuBufferRelease = nullptr;
  decltype(&::wgpuBufferUnmap) wgpuBufferUnmap = nullptr;
  decltype(&::wgpuCommandBufferRelease) wgpuCommandBufferRelease = nullptr;
  decltype(&::wgpuCommandEncoderBeginComputePass) wgpuCommandEncoderBeginComputePass = nullptr;
  decltype(&::wgpuCommandEncoderCopyBufferToBuffer) wgpuCommandEncoderCopyBufferToBuffer = nullptr;
  decltype(&::wgpuCommandEncoderFinish) wgpuCommandEncoderFinish = nullptr;
  decltype(&::wgpuCommandEncoderRelease) wgpuCommandEncoderRelease = nullptr;
  decltype(&::wgpuComputePassEncoderDispatchWorkgroups) wgpuComputePassEncoderDispatchWorkgroups = nullptr;
  decltype(&::wgpuComputePassEncoderEnd) wgpuComputePassEncoderEnd = nullptr;
  decltype(&::wgpuComputePassEncoderRelease) wgpuComputePassEncoderRelease = nullptr;
  decltype(&::wgpuComputePassEncoderSetBindGroup) wgpuComputePassEncoderSetBindGroup = nullptr;
  decltype(&::wgpuComputePassEncoderSetPipeline) wgpuComputePassEncoderSetPipeline = nullptr;
  decltype(&::wgpuComputePipelineRelease) wgpuComputePipelineRelease = nullptr;
  decltype(&::wgpuCreateInstance) wgpuCreateInstance = nullptr;
  decltype(&::wgpuDeviceAddRef) wgpuDeviceAddRef = nullptr;
  decltype(&::wgpuDeviceCreateBindGroup) wgpuDeviceCreateBindGroup = nullptr;
  decltype(&::wgpuDeviceCreateBindGroupLayout) wgpuDeviceCreateBindGroupLayout = nullptr;
  decltype(&::wgpuDeviceCreateBuffer) wgpuDeviceCreateBuffer = nullptr;
  decltype(&::wgpuDeviceCreateCommandEncoder) wgpuDeviceCreateCommandEncoder = nullptr;
  decltype(&::wgpuDeviceCreateComputePipeline) wgpuDeviceCreateComputePipeline = nullptr;
  decltype(&::wgpuDeviceCreatePipelineLayout) wgpuDeviceCreatePipelineLayout = nullptr;
  decltype(&::wgpuDeviceCreateShaderModule) wgpuDeviceCreateShaderModule = nullptr;
  decltype(&::wgpuDeviceGetQueue) wgpuDeviceGetQueue = nullptr;
  decltype(&::wgpuDevicePoll) wgpuDevicePoll = nullptr;
  decltype(&::wgpuDevicePopErrorScope) wgpuDevicePopErrorScope = nullptr;
  decltype(&::wgpuDevicePushErrorScope) wgpuDevicePushErrorScope = nullptr;
  decltype(&::wgpuDeviceRelease) wgpuDeviceRelease = nullptr;
  decltype(&::wgpuInstanceProcessEvents) wgpuInstanceProcessEvents = nullptr;
  decltype(&::wgpuInstanceRequestAdapter) wgpuInstanceRequestAdapter = nullptr;
  decltype(&::wgpuPipelineLayoutRelease) wgpuPipelineLayoutRelease = nullptr;
  decltype(&::wgpuQueueAddRef) wgpuQueueAddRef = nullptr;
  decltype(&::wgpuQueueRelease) wgpuQueueRelease = nullptr;
  decltype(&::wgpuQueueSubmit) wgpuQueueSubmit = nullptr;
  decltype(&::wgpuQueueWriteBuffer) wgpuQueueWriteBuffer = nullptr;
  decltype(&::wgpuShaderModuleRelease) wgpuShaderModuleRelease = nullptr;
  // True only when the library was opened and every lookup succeeded. A single missing function
  // makes the whole back end unavailable, rather than leaving a null call to be met halfway
  // through a computation.
  bool complete = false;
};

// Looks up one function and stores it in its slot. It can clear complete but does not set it, so
// one failed lookup is remembered however many later ones succeed.
template <class F>
void resolve(void* library, const char* name, F& slot, bool& complete) {
  // dlsym returns an object pointer, and turning it into a function pointer is something POSIX
  // platforms support. The target type comes from the slot, so nothing checks that the named
  // function really has that signature.
  slot = reinterpret_cast<F>(::dlsym(library, name));
  if (slot == nullptr) complete = false;
}

// Builds the table in one go. RTLD_NOW makes unresolved symbols inside the library show up here as
// a failed open instead of at a later call. RTLD_LOCAL keeps its names out of the global scope,
// where they would meet the forwarders of the same names. Lookups go through the handle and so
// find the library's function, not the forwarder, which would end up calling itself.
Entries open_library() {
  Entries e;
  // Kept open for the life of the process, as a linked library would be.
  void* library = ::dlopen(kWebGpuLibraryName, RTLD_NOW | RTLD_LOCAL);
  // Without a library the table is returned with null slots and complete false; this is a normal
  // outcome, not an error.
  if (library == nullptr) return e;
  // Set before the lookups because resolve only takes it away.
  e.complete = true;
  // The name and the slot are written out separately, and a mismatch between them would still
  // compile, so they have to be kept in step by hand.
  resolve(library, "wgpuAdapterGetInfo", e.wgpuAdapterGetInfo, e.complete);
  resolve(library, "wgpuAdapterInfoFreeMembers", e.wgpuAdapterInfoFreeMembers, e.complete);
  resolve(library, "wgpuAdapterRelease", e.wgpuAdapterRelease, e.complete);
  resolve(library, "wgpuAdapterRequestDevice", e.wgpuAdapterRequestDevice, e.complete);
  resolve(library, "wgpuBindGroupLayoutRelease", e.wgpuBindGroupLayoutRelease, e.complete);
  resolve(library, "wgpuBindGroupRelease", e.wgpuBindGroupRelease, e.complete);
  resolve(library, "wgpuBufferGetConstMappedRange", e.wgpuBufferGetConstMappedRange, e.complete);
  resolve(library, "wgpuBufferGetSize", e.wgpuBufferGetSize, e.complete);
  resolve(library, "wgpuBufferMapAsync", e.wgpuBufferMapAsync, e.complete);
  resolve(library, "wgpuBufferRelease", e.wgpuBufferRelease, e.complete);
  resolve(library, "wgpuBufferUnmap", e.wgpuBufferUnmap, e.complete);
  resolve(library, "wgpuCommandBufferRelease", e.wgpuCommandBufferRelease, e.complete);
  resolve(library, "wgpuCommandEncoderBeginComputePass", e.wgpuCommandEncoderBeginComputePass, e.complete);
  resolve(library, "wgpuCommandEncoderCopyBufferToBuffer", e.wgpuCommandEncoderCopyBufferToBuffer, e.complete);
  resolve(library, "wgpuCommandEncoderFinish", e.wgpuCommandEncoderFinish, e.complete);
  resolve(library, "wgpuCommandEncoderRelease", e.wgpuCommandEncoderRelease, e.complete);
  resolve(library, "wgpuComputePassEncoderDispatchWorkgroups", e.wgpuComputePassEncoderDispatchWorkgroups, e.complete);
  resolve(library, "wgpuComputePassEncoderEnd", e.wgpuComputePassEncoderEnd, e.complete);
  resolve(library, "wgpuComputePassEncoderRelease", e.wgpuComputePassEncoderRelease, e.complete);
  resolve(library, "wgpuComputePassEncoderSetBindGroup", e.wgpuComputePassEncoderSetBindGroup, e.complete);
  resolve(library, "wgpuComputePassEncoderSetPipeline", e.wgpuComputePassEncoderSetPipeline, e.complete);
  resolve(library, "wgpuComputePipelineRelease", e.wgpuComputePipelineRelease, e.complete);
  // Finding this function is not enough by itself: its forwarder also waits for the rest of the
  // table.
  resolve(library, "wgpuCreateInstance", e.wgpuCreateInstance, e.complete);
  resolve(library, "wgpuDeviceAddRef", e.wgpuDeviceAddRef, e.complete);
  resolve(library, "wgpuDeviceCreateBindGroup", e.wgpuDeviceCreateBindGroup, e.complete);
  resolve(library, "wgpuDeviceCreateBindGroupLayout", e.wgpuDeviceCreateBindGroupLayout, e.complete);
  resolve(library, "wgpuDeviceCreateBuffer", e.wgpuDeviceCreateBuffer, e.complete);
  resolve(library, "wgpuDeviceCreateCommandEncoder", e.wgpuDeviceCreateCommandEncoder, e.complete);
  resolve(library, "wgpuDeviceCreateComputePipeline", e.wgpuDeviceCreateComputePipeline, e.complete);
  resolve(library, "wgpuDeviceCreatePipelineLayout", e.wgpuDeviceCreatePipelineLayout, e.complete);
  resolve(library, "wgpuDeviceCreateShaderModule", e.wgpuDeviceCreateShaderModule, e.complete);
  resolve(library, "wgpuDeviceGetQueue", e.wgpuDeviceGetQueue, e.complete);
  // This one is declared by wgpu.h and is not part of the standard webgpu.h, so a library that
  // offers just the standard functions leaves the table incomplete.
  resolve(library, "wgpuDevicePoll", e.wgpuDevicePoll, e.complete);
  resolve(library, "wgpuDevicePopErrorScope", e.wgpuDevicePopErrorScope, e.complete);
  resolve(library, "wgpuDevicePushErrorScope", e.wgpuDevicePushErrorScope, e.complete);
  resolve(library, "wgpuDeviceRelease", e.wgpuDeviceRelease, e.complete);
  resolve(library, "wgpuInstanceProcessEvents", e.wgpuInstanceProcessEvents, e.complete);
  resolve(library, "wgpuInstanceRequestAdapter", e.wgpuInstanceRequestAdapter, e.complete);
  resolve(library, "wgpuPipelineLayoutRelease", e.wgpuPipelineLayoutRelease, e.complete);
  resolve(library, "wgpuQueueAddRef", e.wgpuQueueAddRef, e.complete);
  resolve(library, "wgpuQueueRelease", e.wgpuQueueRelease, e.complete);
  resolve(library, "wgpuQueueSubmit", e.wgpuQueueSubmit, e.complete);
  resolve(library, "wgpuQueueWriteBuffer", e.wgpuQueueWriteBuffer, e.complete);
  resolve(library, "wgpuShaderModuleRelease", e.wgpuShaderModuleRelease, e.complete);
  return e;
}

// The function-local static makes the open happen once, on first use, and C++ guarantees that
// threads arriving together wait for that one initialisation. A failed open is kept as well: a
// library that appears later is not noticed until the process restarts.
const Entries& entries() {
  static const Entries e = open_library();
  return e;
}

}  // namespace

// Asking is enough to trigger the load. It reads the same flag as wgpuCreateInstance, so true here
// means that the call will be forwarded.
bool webgpu_library_loaded() { return entries().complete; }

}  // namespace venlora::accelerator::webgpu

using venlora::accelerator::webgpu::entries;

extern "C" {

// The one forwarder that can be reached before a handle exists, and so the one that tests the
// table. C linkage gives it the exact symbol that calls compiled against the header refer to.
WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const* descriptor) {
  // A null instance is the signal for an unavailable back end, and it stops callers before they
  // reach a forwarder with an empty slot.
  if (!entries().complete) return nullptr;
  return entries().wgpuCreateInstance(descriptor);
}

// From here on the slots are called without a test; a null one would crash. A function that can be
// called without a handle from the library would need a check like the one above. The strings
// filled into info belong to the library and are given back through wgpuAdapterInfoFreeMembers.
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo * info) { return entries().wgpuAdapterGetInfo(adapter, info); }

// The structure is passed by value, so the caller's copy keeps its old pointers and must not be
// read for strings afterwards.
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo adapterInfo) { entries().wgpuAdapterInfoFreeMembers(adapterInfo); }

// Like the other Release functions, this drops one reference; the object lives on while something
// else still holds it.
void wgpuAdapterRelease(WGPUAdapter adapter) { entries().wgpuAdapterRelease(adapter); }

// The device arrives through the callback in callbackInfo, not through the return value. The
// structure is passed on by value, with the caller's function and user data unchanged.
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, WGPUDeviceDescriptor const * descriptor, WGPURequestDeviceCallbackInfo callbackInfo) { return entries().wgpuAdapterRequestDevice(adapter, descriptor, callbackInfo); }

void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout) { entries().wgpuBindGroupLayoutRelease(bindGroupLayout); }

void wgpuBindGroupRelease(WGPUBindGroup bindGroup) { entries().wgpuBindGroupRelease(bindGroup); }

// The pointer leads into the library's mapping and is valid until the buffer is unmapped, so
// results have to be copied out before that.
void const * wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size) { return entries().wgpuBufferGetConstMappedRange(buffer, offset, size); }

uint64_t wgpuBufferGetSize(WGPUBuffer buffer) { return entries().wgpuBufferGetSize(buffer); }

// Mapping finishes later and is reported through the callback; the mapped range can be asked for
// only after it has reported success.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size, WGPUBufferMapCallbackInfo callbackInfo) { return entries().wgpuBufferMapAsync(buffer, mode, offset, size, callbackInfo); }

void wgpuBufferRelease(WGPUBuffer buffer) { entries().wgpuBufferRelease(buffer); }

// Ends the mapping and with it the pointers obtained from it. A buffer must be unmapped before
// submitted work may use it again.
void wgpuBufferUnmap(WGPUBuffer buffer) { entries().wgpuBufferUnmap(buffer); }

void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer) { entries().wgpuCommandBufferRelease(commandBuffer); }

// While the pass is open, the encoder itself takes no other commands, so a buffer copy has to wait
// for wgpuComputePassEncoderEnd.
WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder commandEncoder, WGPUComputePassDescriptor const * descriptor) { return entries().wgpuCommandEncoderBeginComputePass(commandEncoder, descriptor); }

// Records a copy that runs when the commands are submitted. Offsets and size are in bytes and must
// be multiples of 4, which arrays of 32-bit values satisfy.
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer source, uint64_t sourceOffset, WGPUBuffer destination, uint64_t destinationOffset, uint64_t size) { entries().wgpuCommandEncoderCopyBufferToBuffer(commandEncoder, source, sourceOffset, destination, destinationOffset, size); }

// Closes the encoder for further recording. Its handle still has to be released, separately from
// the command buffer returned here.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder, WGPUCommandBufferDescriptor const * descriptor) { return entries().wgpuCommandEncoderFinish(commandEncoder, descriptor); }

void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder) { entries().wgpuCommandEncoderRelease(commandEncoder); }

// The counts are workgroups, not elements; the workgroup size is fixed in the shader.
void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder computePassEncoder, uint32_t workgroupCountX, uint32_t workgroupCountY, uint32_t workgroupCountZ) { entries().wgpuComputePassEncoderDispatchWorkgroups(computePassEncoder, workgroupCountX, workgroupCountY, workgroupCountZ); }

// Ending the pass and releasing its handle are two separate duties: the encoder cannot be finished
// until the pass has ended.
void wgpuComputePassEncoderEnd(WGPUComputePassEncoder computePassEncoder) { entries().wgpuComputePassEncoderEnd(computePassEncoder); }

void wgpuComputePassEncoderRelease(WGPUComputePassEncoder computePassEncoder) { entries().wgpuComputePassEncoderRelease(computePassEncoder); }

void wgpuComputePassEncoderSetBindGroup(WGPUComputePassEncoder computePassEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, uint32_t const * dynamicOffsets) { entries().wgpuComputePassEncoderSetBindGroup(computePassEncoder, groupIndex, group, dynamicOffsetCount, dynamicOffsets); }

void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder computePassEncoder, WGPUComputePipeline pipeline) { entries().wgpuComputePassEncoderSetPipeline(computePassEncoder, pipeline); }

void wgpuComputePipelineRelease(WGPUComputePipeline computePipeline) { entries().wgpuComputePipelineRelease(computePipeline); }

// Pairs with wgpuDeviceRelease: a holder that adds a reference owes one release, or the device is
// not freed.
void wgpuDeviceAddRef(WGPUDevice device) { entries().wgpuDeviceAddRef(device); }

// The entries have to match the layout named in the descriptor; a mismatch is reported as a device
// error rather than by a null handle.
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, WGPUBindGroupDescriptor const * descriptor) { return entries().wgpuDeviceCreateBindGroup(device, descriptor); }

WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device, WGPUBindGroupLayoutDescriptor const * descriptor) { return entries().wgpuDeviceCreateBindGroupLayout(device, descriptor); }

WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, WGPUBufferDescriptor const * descriptor) { return entries().wgpuDeviceCreateBuffer(device, descriptor); }

WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device, WGPUCommandEncoderDescriptor const * descriptor) { return entries().wgpuDeviceCreateCommandEncoder(device, descriptor); }

WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice device, WGPUComputePipelineDescriptor const * descriptor) { return entries().wgpuDeviceCreateComputePipeline(device, descriptor); }

WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device, WGPUPipelineLayoutDescriptor const * descriptor) { return entries().wgpuDeviceCreatePipelineLayout(device, descriptor); }

// Faulty shader text is likewise reported through the device's error handling, so a non-null
// module is no proof that it compiled.
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, WGPUShaderModuleDescriptor const * descriptor) { return entries().wgpuDeviceCreateShaderModule(device, descriptor); }

// The queue comes back with a reference of its own, which the caller releases apart from the
// device.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device) { return entries().wgpuDeviceGetQueue(device); }

// Lets the device make progress and run callbacks that are due; with wait set it blocks until the
// submitted work is done.
WGPUBool wgpuDevicePoll(WGPUDevice device, WGPUBool wait, WGPUSubmissionIndex const * submissionIndex) { return entries().wgpuDevicePoll(device, wait, submissionIndex); }

// Takes the innermost scope opened by wgpuDevicePushErrorScope and reports through the callback
// what it caught, so pushes and pops must be balanced.
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo) { return entries().wgpuDevicePopErrorScope(device, callbackInfo); }

void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter) { entries().wgpuDevicePushErrorScope(device, filter); }

void wgpuDeviceRelease(WGPUDevice device) { entries().wgpuDeviceRelease(device); }

// Runs callbacks that are ready, on the calling thread.
void wgpuInstanceProcessEvents(WGPUInstance instance) { entries().wgpuInstanceProcessEvents(instance); }


// As with the device request, the adapter is delivered to the callback.
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, WGPURequestAdapterOptions const * options, WGPURequestAdapterCallbackInfo callbackInfo) { return entries().wgpuInstanceRequestAdapter(instance, options, callbackInfo); }

void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout) { entries().wgpuPipelineLayoutRelease(pipelineLayout); }

void wgpuQueueAddRef(WGPUQueue queue) { entries().wgpuQueueAddRef(queue); }

void wgpuQueueRelease(WGPUQueue queue) { entries().wgpuQueueRelease(queue); }

// Submitting uses up the command buffers: they cannot be submitted a second time, though their
// handles still need releasing.
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, WGPUCommandBuffer const * commands) { entries().wgpuQueueSubmit(queue, commandCount, commands); }

// The bytes are taken over before the call returns, so the caller may change or free its data at
// once. The write comes before work submitted later on the same queue.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, void const * data, size_t size) { entries().wgpuQueueWriteBuffer(queue, buffer, bufferOffset, data, size); }

// A pipeline keeps what it needs from the module, so the module may be released once the pipeline
// has been created.
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule) { entries().wgpuShaderModuleRelease(shaderModule); }

}  // extern "C"
