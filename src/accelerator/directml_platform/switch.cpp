/*
 * Holds the process-wide test state that decides whether software adapters exist, which call fails
 * and what has been counted. Enabling or disabling the switch replaces the settings and restarts
 * the counts, and each access to that state takes its mutex. Failure text is kept apart, per
 * thread, until get_error_info takes it.
 */
#include <map>
#include <mutex>

#include "accelerator/directml_platform/objects.hpp"
#include "accelerator/directml_platform/switch.hpp"

namespace venlora::directml_platform {

namespace {

struct SwitchState {
  std::mutex mutex;
  bool on = false;
  SoftwareAdapterOptions options;
  // The transparent comparator lets gate look up a string_view without first building a string.
  std::map<std::string, std::uint32_t, std::less<>> uses;
  bool null_spent = false;
  PlatformCounters counters;
};

SwitchState& state() {
  // A function-local static is built on first use, and its initialization is thread-safe, so
  // callers in other translation units do not depend on static initialization order.
  static SwitchState s;
  return s;
}

// Being thread-local, this needs no lock, and a failure on one thread cannot replace the text
// another is about to read.
thread_local std::optional<std::string> error_info;

}  // namespace

void enable_software_adapters(const SoftwareAdapterOptions& options) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.on = true;
  s.options = options;
  s.uses.clear();
  s.null_spent = false;
  s.counters = {};
}

void disable_software_adapters() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.on = false;
  s.options = {};
  s.uses.clear();
  s.counters = {};
}

PlatformCounters platform_counters() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.counters;
}

bool software_adapters_on(std::uint32_t* adapters) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (adapters) *adapters = s.on ? s.options.adapters : 0;
  return s.on;
}

HResult gate(std::string_view call) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Other calls leave before the counter, so only uses of the chosen call are counted.
  if (!s.on || s.options.fail_call != call) return kSOk;
  auto it = s.uses.find(call);
  if (it == s.uses.end()) it = s.uses.emplace(std::string(call), 0).first;
  // Exactly one use fails. With fail_occurrence 3, uses 1 and 2 succeed, the third fails and the
  // fourth succeeds again.
  if (++it->second != s.options.fail_occurrence) return kSOk;
  if (!s.options.fail_message.empty()) error_info = s.options.fail_message;
  return static_cast<HResult>(s.options.fail_code);
}

bool succeeds_without_object(std::string_view call) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.on || s.null_spent || s.options.null_object_call != call) return false;
  // Spent under the same lock as the test, so two threads cannot both receive the missing object.
  s.null_spent = true;
  return true;
}

HResult fail_with(HResult hr, std::string message) {
  error_info = std::move(message);
  return hr;
}

std::optional<std::string> get_error_info() { return std::exchange(error_info, std::nullopt); }

std::string system_message(HResult hr) {
  // The switch works on the unsigned value because these case labels do not fit a signed 32-bit
  // integer.
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x80004003u: return "Invalid pointer";
    case 0x80004005u: return "Unspecified error";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x8007000Eu: return "Not enough memory resources are available to complete this operation.";
    case 0x887A0001u: return "The application made a call that is invalid.";
    case 0x887A0002u: return "The object was not found.";
    case 0x887A0005u: return "The GPU device instance has been suspended.";
    default: return {};
  }
}

// The member pointer lets one locked update serve all the count functions below.
void bump(std::uint64_t PlatformCounters::*field, std::uint64_t by = 1) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.counters.*field += by;
}

void count_operator() { bump(&PlatformCounters::operators_created); }
void count_submission() { bump(&PlatformCounters::submissions); }
void count_fence() { bump(&PlatformCounters::fences_created); }
void count_device() { bump(&PlatformCounters::d3d12_devices_created); }
void count_factory() { bump(&PlatformCounters::factories_created); }

// Adds the heap's size rather than one: heaps of 4 and 10 descriptors leave the counter at 14.
void count_heap(std::uint32_t descriptors) { bump(&PlatformCounters::descriptor_heap_sizes, descriptors); }

}  // namespace venlora::directml_platform
