#pragma once
// The test switch of the platform layer: offers software adapters and
// injects failures into chosen calls. Nothing in a user's process turns it
// on; tests set it before the first DirectML device query.
#include <cstdint>
#include <string>

namespace venlora::directml_platform {

struct SoftwareAdapterOptions {
  std::uint32_t adapters = 1;  // software adapters enumerated
  // A call (by its platform name, e.g. "CompileOperator") that fails on its
  // fail_occurrence-th use after the switch was set, with this code and, when
  // not empty, this error description.
  std::string fail_call;
  std::uint32_t fail_occurrence = 1;
  std::uint32_t fail_code = 0x80004005u;
  std::string fail_message;
  // A creation call that reports success without its object, once.
  std::string null_object_call;
};

void enable_software_adapters(const SoftwareAdapterOptions& options);
void disable_software_adapters();

// What the layer did since the switch was last set.
struct PlatformCounters {
  std::uint64_t operators_created = 0;
  std::uint64_t submissions = 0;
  std::uint64_t fences_created = 0;
  std::uint64_t d3d12_devices_created = 0;
  std::uint64_t factories_created = 0;
  std::uint64_t descriptor_heap_sizes = 0;  // sum of the heaps' descriptor counts
};
PlatformCounters platform_counters();

}  // namespace venlora::directml_platform
