// Compiled into development builds of _native only: the entry through which
// the testing module sets the DirectML platform switch of this module's own
// copy of the platform layer (each extension module carries its own).
#include <cstdint>

#include "accelerator/directml_platform/switch.hpp"

extern "C" __attribute__((visibility("default"))) void venlora_testing_set_directml_switch(
    std::uint32_t adapters, const char* fail_call, std::uint32_t fail_occurrence, std::uint32_t fail_code,
    const char* fail_message, const char* null_object_call) {
  venlora::directml_platform::SoftwareAdapterOptions options;
  options.adapters = adapters;
  options.fail_call = fail_call ? fail_call : "";
  options.fail_occurrence = fail_occurrence;
  options.fail_code = fail_code;
  options.fail_message = fail_message ? fail_message : "";
  options.null_object_call = null_object_call ? null_object_call : "";
  venlora::directml_platform::enable_software_adapters(options);
}

extern "C" __attribute__((visibility("default"))) void venlora_testing_directml_counters(std::uint64_t* out) {
  const auto c = venlora::directml_platform::platform_counters();
  out[0] = c.operators_created;
  out[1] = c.submissions;
  out[2] = c.fences_created;
  out[3] = c.d3d12_devices_created;
  out[4] = c.factories_created;
  out[5] = c.descriptor_heap_sizes;
}
