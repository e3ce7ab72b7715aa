/*
 * Turns WGSL source and a list of buffers into compute work on the shared WebGPU device, and
 * copies results back to host memory. A caller opens a Recording, fills buffers, runs programs,
 * stages its read-backs, calls finish on the Recording and only then maps the staging buffers.
 * Device errors are not returned by the create calls; they collect in the two error scopes a
 * Recording pushes, and submit looks at those scopes before it hands over commands. Three pieces
 * of state outlive a call: the mutex that lets one Recording run at a time, the per-thread pointer
 * to the open Recording, and the process-wide cache of compiled programs.
 */
#include "accelerator/webgpu_backend/program.hpp"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace venlora::accelerator::webgpu {

namespace {

using ShaderModule = Handle<WGPUShaderModule, wgpuShaderModuleRelease>;
using BindGroupLayout = Handle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using PipelineLayout = Handle<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using ComputePipeline = Handle<WGPUComputePipeline, wgpuComputePipelineRelease>;
using BindGroup = Handle<WGPUBindGroup, wgpuBindGroupRelease>;
using CommandEncoder = Handle<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using ComputePass = Handle<WGPUComputePassEncoder, wgpuComputePassEncoderRelease>;
using CommandBuffer = Handle<WGPUCommandBuffer, wgpuCommandBufferRelease>;

// The view carries an explicit length, so the text needs no terminating null. It only borrows the
// characters, which is why built labels are held in named locals until the create call that reads
// them has returned.
WGPUStringView view(std::string_view text) { return {text.data(), text.size()}; }

// A Recording holds this mutex from its constructor until finish, so device work under a Recording
// on one thread keeps another thread's Recording waiting.
std::mutex& recording_mutex() {
  static std::mutex m;
  return m;
}

// Waits for a callback that may run on any thread: polls the device and
// yields between looks.
template <class Reply>
void wait_for(WGPUDevice device, const Reply& reply, bool block) {
  // The acquire load pairs with the release store at the end of the callbacks, so once done reads
  // true the status and message written before it are visible here.
  while (!reply.done.load(std::memory_order_acquire)) {
    wgpuDevicePoll(device, block, nullptr);
    std::this_thread::yield();
  }
}

// Filled by the callback of pop_scope and read only after done is set. The status starts as an
// error, so a reply counts as a success only if the callback said so.
struct ScopeReply {
  std::atomic<bool> done{false};
  WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Error;
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};

// Pops the innermost scope of the device, so the order of calls decides which filter's result
// arrives. The callback writes through a plain pointer to reply; waiting here before returning
// keeps that object alive for it.
void pop_scope(WGPUDevice device, ScopeReply& reply) {
  WGPUPopErrorScopeCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowSpontaneous;
  cb.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* user, void*) {
    auto* r = static_cast<ScopeReply*>(user);
    r->status = status;
    r->type = type;
    // A length of WGPU_STRLEN means the text is null-terminated; otherwise the length is exact.
    // The text is copied because the view is valid only during the callback.
    if (message.data)
      r->message = message.length == WGPU_STRLEN ? std::string(message.data) : std::string(message.data, message.length);
    r->done.store(true, std::memory_order_release);
  };
  cb.userdata1 = &reply;
  wgpuDevicePopErrorScope(device, cb);
  wait_for(device, reply, false);
}

// Strips trailing newlines and spaces so that the text reads well inside a longer message. An
// error of a type other than out-of-memory is worded as a rejected kernel.
std::string scope_error_text(const ScopeReply& reply) {
  std::string detail = reply.message;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  if (reply.type == WGPUErrorType_OutOfMemory) return "WebGPU device ran out of memory: " + detail;
  return "WebGPU device rejected the kernel: " + detail;
}

template <class T>
Buffer create_filled(const DeviceRef& device, std::string_view label, std::span<const T> words, WGPUBufferUsage usage) {
  // Three words give 12 bytes and none gives 4, since a storage binding may not be empty. The
  // factor 4 relies on T being a 4-byte type, as float and std::uint32_t are.
  const std::uint64_t bytes = words.empty() ? 4 : 4 * static_cast<std::uint64_t>(words.size());
  Buffer buffer = create_exact_buffer(device, label, bytes, usage);
  // The queue copies the words during this call, so the caller may free them afterwards. The usage
  // must include CopyDst for the write to be valid.
  if (!words.empty()) wgpuQueueWriteBuffer(device.queue.get(), buffer.get(), 0, words.data(), 4 * words.size());
  return buffer;
}

// Whether the commands went to the queue inside a recording that had
// captured no error up to them.
bool submit(const DeviceRef& device, const CommandBuffer& commands) {
  // Three outcomes: with no recording the commands are submitted but the result is false, as
  // nothing vouches for them; with a captured error they are dropped and the result is false;
  // otherwise they are submitted and the result is true.
  Recording* recording = current_recording();
  if (recording && !recording->clean_for_submit()) return false;
  WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(device.queue.get(), 1, list);
  return recording != nullptr;
}

// A compiled program with the layouts it binds through. Lavapipe spends most
// of a small kernel's time creating the module and pipeline, so each program
// is made once and kept for the process, as the shared device is.
struct CompiledProgram {
  ShaderModule module;
  BindGroupLayout layout;
  PipelineLayout pipeline_layout;
  ComputePipeline pipeline;
};

// Everything a program's objects are made from: the source, the labels they
// carry and which bindings are read only.
struct ProgramKey {
  // Equality compares the whole source and the labels, so one source under two labels is compiled
  // twice. Buffers and workgroup counts are left out, so a program is reused across input sizes.
  std::string source;
  std::string module_label;
  std::string prefix;
  bool own_labels = false;
  std::vector<bool> read_only;
  bool operator==(const ProgramKey&) const = default;
};

struct ProgramCache {
  // Guards the list only. A program found in it is used after the lock is released, which the
  // shared ownership allows.
  std::mutex mutex;
  // A handful of programs in all: a list searched in order serves.
  std::vector<std::pair<ProgramKey, std::shared_ptr<const CompiledProgram>>> programs;
};

// Never destroyed: releasing pipelines after the device's own teardown at
// exit would touch a finished implementation; a static keeps it reachable.
ProgramCache& program_cache() {
  static ProgramCache* const cache = new ProgramCache();
  return *cache;
}

std::shared_ptr<const CompiledProgram> cached_program(const ProgramKey& key) {
  ProgramCache& cache = program_cache();
  std::lock_guard lock(cache.mutex);
  for (const auto& [known, program] : cache.programs)
    if (known == key) return program;
  return nullptr;
}

void keep_program(ProgramKey key, std::shared_ptr<const CompiledProgram> program) {
  ProgramCache& cache = program_cache();
  std::lock_guard lock(cache.mutex);
  // An equal key that is already listed keeps its first program, and the new one is dropped, so a
  // key appears at most once.
  for (const auto& entry : cache.programs)
    if (entry.first == key) return;
  cache.programs.emplace_back(std::move(key), std::move(program));
}

// Makes module, bind group layout, pipeline layout and pipeline in that order, since the later
// ones refer to the earlier. Results are not checked here: a bad source yields an invalid object
// and an error in the open scope, which submit finds before the commands reach the queue.
std::shared_ptr<CompiledProgram> compile_program(WGPUDevice dev, const ProgramKey& key) {
  // With own_labels set, prefix "tanh" and suffix "-layout" give "tanh-layout"; without it the
  // label is just "tanh".
  auto label = [&](std::string_view suffix) { return key.own_labels ? key.prefix + std::string(suffix) : key.prefix; };
  auto program = std::make_shared<CompiledProgram>();

  WGPUShaderSourceWGSL wgsl{};
  // The sType tells the implementation that the chained struct holds WGSL; the module descriptor
  // itself has no field for the source.
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = view(key.source);
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &wgsl.chain;
  module_desc.label = view(key.module_label);
  program->module = ShaderModule(wgpuDeviceCreateShaderModule(dev, &module_desc));

  std::vector<WGPUBindGroupLayoutEntry> layout_entries(key.read_only.size());
  for (std::size_t i = 0; i < layout_entries.size(); ++i) {
    WGPUBindGroupLayoutEntry& e = layout_entries[i];
    e = {};
    // The position in the list is the binding number in the shader. The access declared there must
    // agree with read_only, or pipeline creation fails validation.
    e.binding = static_cast<std::uint32_t>(i);
    e.visibility = WGPUShaderStage_Compute;
    e.buffer.type = key.read_only[i] ? WGPUBufferBindingType_ReadOnlyStorage : WGPUBufferBindingType_Storage;
    e.buffer.hasDynamicOffset = false;
    // Zero leaves the check of buffer size against the shader's declaration to dispatch time, so
    // one layout serves buffers of different sizes.
    e.buffer.minBindingSize = 0;
  }
  const std::string layout_label = label("-layout");
  WGPUBindGroupLayoutDescriptor layout_desc{};
  layout_desc.label = view(layout_label);
  layout_desc.entryCount = layout_entries.size();
  layout_desc.entries = layout_entries.data();
  program->layout = BindGroupLayout(wgpuDeviceCreateBindGroupLayout(dev, &layout_desc));

  const std::string pipeline_layout_label = label("-pipeline-layout");
  WGPUBindGroupLayout layouts[] = {program->layout.get()};
  WGPUPipelineLayoutDescriptor pipeline_layout_desc{};
  pipeline_layout_desc.label = view(pipeline_layout_label);
  pipeline_layout_desc.bindGroupLayoutCount = 1;
  pipeline_layout_desc.bindGroupLayouts = layouts;
  program->pipeline_layout = PipelineLayout(wgpuDeviceCreatePipelineLayout(dev, &pipeline_layout_desc));

  const std::string pipeline_label = label("-pipeline");
  WGPUComputePipelineDescriptor pipeline_desc{};
  pipeline_desc.label = view(pipeline_label);
  pipeline_desc.layout = program->pipeline_layout.get();
  pipeline_desc.compute.module = program->module.get();
  pipeline_desc.compute.entryPoint = view("main");
  program->pipeline = ComputePipeline(wgpuDeviceCreateComputePipeline(dev, &pipeline_desc));
  return program;
}

// Looks the program up or compiles it, then builds a bind group, encodes one compute pass and
// submits it. The bind group is made anew on each call because it names the actual buffers, which
// the cached program does not.
void record_program(const DeviceRef& device, std::string_view module_label, std::string_view prefix,
                    bool own_labels, std::string_view source, std::span<const WebGpuBinding> bindings,
                    std::uint32_t x, std::uint32_t y) {
  auto label = [&](std::string_view suffix) { return own_labels ? std::string(prefix) + std::string(suffix) : std::string(prefix); };
  WGPUDevice dev = device.device.get();

  ProgramKey key{std::string(source), std::string(module_label), std::string(prefix), own_labels, {}};
  key.read_only.reserve(bindings.size());
  for (const WebGpuBinding& binding : bindings) key.read_only.push_back(binding.read_only);
  std::shared_ptr<const CompiledProgram> program = cached_program(key);
  // Must be noted before compiling, because program is no longer null afterwards and the choice to
  // keep it depends on this.
  const bool fresh = program == nullptr;
  if (fresh) program = compile_program(dev, key);

  std::vector<WGPUBindGroupEntry> group_entries(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    WGPUBindGroupEntry& g = group_entries[i];
    g = {};
    g.binding = static_cast<std::uint32_t>(i);
    g.buffer = bindings[i].buffer;
    g.offset = 0;
    // Binds the whole buffer, so arrayLength in the shader follows the buffer's size. An empty
    // slice, stored as 4 bytes, therefore looks like one element; a shader that must tell them
    // apart needs the count by another way.
    g.size = WGPU_WHOLE_SIZE;
  }
  const std::string group_label = label("-bind-group");
  WGPUBindGroupDescriptor group_desc{};
  group_desc.label = view(group_label);
  group_desc.layout = program->layout.get();
  group_desc.entryCount = group_entries.size();
  group_desc.entries = group_entries.data();
  BindGroup group(wgpuDeviceCreateBindGroup(dev, &group_desc));

  const std::string encoder_label = label("-encoder");
  WGPUCommandEncoderDescriptor encoder_desc{};
  encoder_desc.label = view(encoder_label);
  CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(dev, &encoder_desc));
  const std::string pass_label = label("-pass");
  WGPUComputePassDescriptor pass_desc{};
  pass_desc.label = view(pass_label);
  ComputePass pass(wgpuCommandEncoderBeginComputePass(encoder.get(), &pass_desc));
  wgpuComputePassEncoderSetPipeline(pass.get(), program->pipeline.get());
  wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass.get(), x, y, 1);
  // The pass has to be ended before the encoder is finished, or the command buffer is invalid.
  wgpuComputePassEncoderEnd(pass.get());
  WGPUCommandBufferDescriptor command_desc{};
  command_desc.label = view(encoder_label);
  CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &command_desc));
  // A program is kept only once the device has taken it without an error, so
  // a program the device rejected is compiled (and rejected) again next time.
  if (submit(device, commands) && fresh) keep_program(std::move(key), std::move(program));
}

}  // namespace

AccelResult<void> check_webgpu_limits(std::span<const std::uint64_t> buffer_elements, std::uint64_t workgroups_x,
                                      std::uint64_t workgroups_y) {
  for (std::uint64_t elements : buffer_elements) {
    // Avoids overflow in 4 * elements: a huge count is replaced by a byte size just past the
    // buffer limit, which the next test refuses. The largest count accepted is 33554432 elements,
    // exactly 134217728 bytes; one more is refused.
    const std::uint64_t bytes = elements > kMaxBufferBytes ? kMaxBufferBytes + 1 : 4 * elements;
    if (bytes > kMaxStorageBindingBytes)
      return accel_error(fmt::format("WebGPU buffer of {} elements exceeds the device limit of {} bytes per storage binding",
                                     elements, kMaxStorageBindingBytes));
  }
  // Counts are compared as 64-bit values, before a caller narrows them for the dispatch: 65535
  // passes and 65536 is refused. Zero passes too.
  for (std::uint64_t count : {workgroups_x, workgroups_y})
    if (count > kMaxWorkgroupsPerDimension)
      return accel_error(fmt::format("WebGPU dispatch of {} workgroups exceeds the device limit of {} per dimension",
                                     count, kMaxWorkgroupsPerDimension));
  return {};
}

AccelResult<void> check_software_rounds(std::string_view operation, std::string_view formula, std::uint64_t rounds) {
  // 16384 rounds pass and 16385 go on to the adapter check. Inputs within the bound never look up
  // the adapter, and without an adapter, or with one that is not a CPU, no bound applies.
  if (rounds <= kSoftwareRoundsPerInvocation) return {};
  const auto adapter = shared_webgpu_adapter();
  if (!adapter || adapter->kind != AdapterKind::Cpu) return {};
  return accel_error(fmt::format("{} on the software WebGPU adapter supports at most {} loop rounds per invocation ({}); "
                                 "this input needs {}",
                                 operation, kSoftwareRoundsPerInvocation, formula, rounds));
}

namespace {
// Per thread, so submit finds only a recording opened on its own thread.
thread_local Recording* open_recording = nullptr;
}  // namespace

Recording* current_recording() { return open_recording; }

// Takes the lock before pushing, so scopes of two recordings never interleave on the device's
// stack. Validation is pushed last and is therefore the first to be popped.
Recording::Recording(const DeviceRef& device) : device_(device.device.get()), lock_(recording_mutex()) {
  outer_ = std::exchange(open_recording, this);
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_OutOfMemory);
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
}

Recording::~Recording() {
  // Covers an early return: the scopes are popped and the mutex released even when the caller
  // never reached finish. The result is dropped, as a destructor cannot return it.
  if (open_) (void)finish();
}

// Pops in the reverse order of the pushes. Both scopes are popped before either reply is judged,
// so the stack stays balanced when the first holds an error; if both do, the validation error is
// the one reported.
AccelResult<void> Recording::pop_both() {
  ScopeReply validation, memory;
  pop_scope(device_, validation);
  pop_scope(device_, memory);
  for (const ScopeReply* reply : {&validation, &memory})
    if (reply->status == WGPUPopErrorScopeStatus_Success && reply->type != WGPUErrorType_NoError)
      return accel_error(scope_error_text(*reply));
  return {};
}

// A scope can be read only by popping it, so both are popped and pushed again, also after an
// error, because finish expects two to pop. The first error is kept in error_, and from then on
// the answer is false without touching the device.
bool Recording::clean_for_submit() {
  if (error_) return false;
  auto checked = pop_both();
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_OutOfMemory);
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
  if (!checked) error_ = std::move(checked.error());
  return !error_;
}

// Call once, on the thread that made the recording, since it releases that thread's lock and
// resets its pointer. The last pop catches errors raised by the final submission, which
// clean_for_submit could not yet see; an error kept earlier takes precedence over it.
AccelResult<void> Recording::finish() {
  open_ = false;
  auto last = pop_both();
  open_recording = outer_;
  lock_.unlock();
  if (error_) return std::unexpected(std::move(*error_));
  return last;
}

Buffer create_exact_buffer(const DeviceRef& device, std::string_view label, std::uint64_t bytes, WGPUBufferUsage usage) {
  WGPUBufferDescriptor desc{};
  desc.label = view(label);
  desc.usage = usage;
  desc.size = bytes;
  // The buffer starts unmapped, so its contents arrive through queue writes or GPU commands.
  desc.mappedAtCreation = false;
  return Buffer(wgpuDeviceCreateBuffer(device.device.get(), &desc));
}

Buffer create_storage_buffer(const DeviceRef& device, std::string_view label, std::span<const std::uint32_t> words,
                             WGPUBufferUsage usage) {
  return create_filled(device, label, words, usage);
}

Buffer create_storage_buffer(const DeviceRef& device, std::string_view label, std::span<const float> words,
                             WGPUBufferUsage usage) {
  return create_filled(device, label, words, usage);
}

// Writes from offset 0, so the buffer must hold at least 4 bytes per word and allow CopyDst. The
// write takes its place in queue order: later submissions see it, earlier ones do not. An empty
// span leaves the buffer as it was.
void write_buffer(const DeviceRef& device, const Buffer& buffer, std::span<const std::uint32_t> words) {
  if (!words.empty()) wgpuQueueWriteBuffer(device.queue.get(), buffer.get(), 0, words.data(), 4 * words.size());
}

void write_buffer(const DeviceRef& device, const Buffer& buffer, std::span<const float> words) {
  if (!words.empty()) wgpuQueueWriteBuffer(device.queue.get(), buffer.get(), 0, words.data(), 4 * words.size());
}

void run_webgpu_program(const DeviceRef& device, std::string_view label, std::string_view source,
                        std::span<const WebGpuBinding> bindings, std::uint32_t workgroups_x) {
  // Passing the label as prefix with own labels off gives the objects one shared name. A count of
  // 0 becomes 1, so the shader runs even for an empty input.
  record_program(device, label, label, false, source, bindings, workgroups_x == 0 ? 1 : workgroups_x, 1);
}

void run_dedicated_program(const DeviceRef& device, std::string_view prefix, std::string_view source,
                           std::span<const WebGpuBinding> bindings, std::uint32_t workgroups_x,
                           std::uint32_t workgroups_y) {
  // A workgroup count of 0 is passed through, and such a dispatch is valid but runs nothing.
  record_program(device, prefix, prefix, true, source, bindings, workgroups_x, workgroups_y);
}

// The source must allow CopySrc, and bytes must be a multiple of 4, as buffer copies require. If
// the recording already holds an error the copy is not submitted, yet a pending read-back is still
// returned; the result of finish tells the caller whether the staging buffer is worth reading.
PendingReadBack stage_read_back(const DeviceRef& device, const Buffer& source, std::uint64_t bytes) {
  PendingReadBack pending;
  pending.bytes = bytes;
  pending.staging = create_exact_buffer(device, "webgpu-readback", bytes, kReadBackUsage);
  WGPUCommandEncoderDescriptor encoder_desc{};
  encoder_desc.label = view("webgpu-readback-encoder");
  CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device.device.get(), &encoder_desc));
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), source.get(), 0, pending.staging.get(), 0, bytes);
  WGPUCommandBufferDescriptor command_desc{};
  command_desc.label = view("webgpu-readback-encoder");
  CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &command_desc));
  (void)submit(device, commands);
  return pending;
}

namespace {
std::atomic<std::uint32_t> read_back_failure_countdown{0};

// Counts down once per call and reports true on the step from 1 to 0. Set to 2, the first call
// lowers it to 1 and returns false, the second lowers it to 0 and returns true, and later calls
// return false. A failed exchange reloads left, so concurrent calls each take their own step.
bool injected_read_back_failure() {
  std::uint32_t left = read_back_failure_countdown.load(std::memory_order_relaxed);
  while (left != 0 && !read_back_failure_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left == 1;
}
}  // namespace

void fail_read_back_for_testing(std::uint32_t nth) { read_back_failure_countdown.store(nth, std::memory_order_relaxed); }

// Maps the staging buffer, waits for the map to complete and copies the bytes out as floats. The
// error scopes play no part here: failures come from the map status or a missing range.
AccelResult<std::vector<float>> finish_read_back(const DeviceRef& device, PendingReadBack& pending) {
  struct MapReply {
    std::atomic<bool> done{false};
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    std::string message;
  };
  auto reply = std::make_unique<MapReply>();
  WGPUBufferMapCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowSpontaneous;
  cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* user, void*) {
    auto* r = static_cast<MapReply*>(user);
    r->status = status;
    if (message.data)
      r->message = message.length == WGPU_STRLEN ? std::string(message.data) : std::string(message.data, message.length);
    r->done.store(true, std::memory_order_release);
  };
  // The callback gets a bare pointer, which stays valid because this function does not return
  // before done is set.
  cb.userdata1 = reply.get();
  WGPUBuffer staging = pending.staging.get();
  wgpuBufferMapAsync(staging, WGPUMapMode_Read, 0, static_cast<std::size_t>(pending.bytes), cb);
  // The poll waits for the device's latest submission, possibly another
  // thread's; the map callback runs inside it.
  wait_for(device.device.get(), *reply, true);
  if (reply->status == WGPUMapAsyncStatus_CallbackCancelled) {
    wgpuBufferUnmap(staging);
    return accel_error("WebGPU readback channel disconnected");
  }
  // Asked only after a real success, so a map that failed by itself does not use up a step of the
  // countdown. The buffer is mapped at this point and has to be unmapped, as after a normal read.
  if (reply->status == WGPUMapAsyncStatus_Success && injected_read_back_failure()) {
    wgpuBufferUnmap(staging);
    return accel_error("failed to map WebGPU readback buffer: injected failure");
  }
  if (reply->status != WGPUMapAsyncStatus_Success)
    return accel_error("failed to map WebGPU readback buffer: " + reply->message);
  const void* mapped = wgpuBufferGetConstMappedRange(staging, 0, static_cast<std::size_t>(pending.bytes));
  // 40 bytes give 10 floats. The copy must come before the unmap, which ends the life of the
  // mapped pointer.
  std::vector<float> out(static_cast<std::size_t>(pending.bytes / 4));
  if (mapped && !out.empty()) std::memcpy(out.data(), mapped, out.size() * 4);
  wgpuBufferUnmap(staging);
  // Tested after the unmap, so the buffer is unmapped whether or not the range could be read.
  if (!mapped) return accel_error("failed to map WebGPU readback buffer: the mapped range is not available");
  return out;
}

}  // namespace venlora::accelerator::webgpu
