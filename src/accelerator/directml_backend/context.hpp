#pragma once
// The DirectML device pair of the process and the run of one operator, from
// its description to the f32 values read back.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accelerator/directml_platform/platform.hpp"
#include "support/result.hpp"

namespace venlora::accelerator::directml {

namespace dp = directml_platform;

// A failed platform call: its result code and the error description the
// thread held when the error was made.
struct PlatformError {
  dp::HResult code = 0;
  std::optional<std::string> description;

  static PlatformError capture(dp::HResult code);
  static PlatformError empty() { return {}; }
  // The message followed by the result code in eight hexadecimal digits in
  // parentheses, or the code alone when no message is known.
  std::string text() const;
};

template <class T>
using PlatformResult = Result<T, PlatformError>;

// The failure of a platform call, with the description the thread holds.
inline std::unexpected<PlatformError> platform_failure(dp::HResult hr) {
  return std::unexpected(PlatformError::capture(hr));
}
// A call that succeeded without its object, or no usable device.
inline std::unexpected<PlatformError> empty_failure() { return std::unexpected(PlatformError::empty()); }

struct DirectMlContext {
  dp::Ptr<dp::Device> device;
  dp::Ptr<dp::DmlDevice> dml_device;
  bool software_adapter = false;
};

// The first adapter, in index order, on which both devices can be made.
PlatformResult<DirectMlContext> create_directml_context();
// Made on first use; a failure is remembered as absent. A creation call
// that succeeds without its object throws, and the next call tries again.
const DirectMlContext* shared_directml_context();

PlatformResult<dp::Ptr<dp::Resource>> create_committed_buffer(const DirectMlContext& context, dp::HeapType heap,
                                                              std::uint64_t size_in_bytes, std::uint32_t resource_flags,
                                                              std::uint32_t initial_state);
PlatformResult<void> write_upload_buffer(dp::Resource& upload, std::span<const float> values);
PlatformResult<void> submit_and_wait(const DirectMlContext& context, dp::CommandQueue& queue,
                                     dp::GraphicsCommandList& list);

// Runs one operator: inputs bound in order, one output tensor of
// `output_len` f32 values. Every object is made and released by the run.
PlatformResult<std::vector<float>> run_directml_operator(const dp::OperatorDesc& desc,
                                                          std::span<const std::vector<float>> inputs,
                                                          std::size_t output_len);
PlatformResult<std::vector<float>> run_directml_operator_on(const DirectMlContext& context, const dp::OperatorDesc& desc,
                                                             std::span<const std::vector<float>> inputs,
                                                             std::size_t output_len);

}  // namespace venlora::accelerator::directml
