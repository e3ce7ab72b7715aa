#pragma once
// The native WebGPU library, opened at run time (library.cpp).

namespace venlora::accelerator::webgpu {

// The file name the library is opened by, found through the extension's
// search path.
inline constexpr const char* kWebGpuLibraryName = "libwgpu_native-release.so";

// Whether the library was found with every entry point the back end calls.
bool webgpu_library_loaded();

}  // namespace venlora::accelerator::webgpu
