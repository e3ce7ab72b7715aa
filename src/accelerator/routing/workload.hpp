#pragma once
// Where an operation runs and why: the workload decision made before an
// accelerated step, and the dispatch probe that shows a back end works.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accelerator/routing/backend.hpp"

namespace venlora::accelerator {

// Model code passes this as the size below which an accelerator is not used.
inline constexpr std::uint64_t kDefaultMinimumAcceleratedSize = 16384;

// The small-work rule of every model: work runs on the selected accelerator
// only when the selection is not exactly "cpu" and the workload reaches the
// minimum; smaller work is not worth a device round trip.
inline bool takes_accelerated_path(const BackendSelection& selection, std::uint64_t workload,
                                   std::uint64_t minimum = kDefaultMinimumAcceleratedSize) {
  return selection.selected != "cpu" && workload >= minimum;
}

struct WorkloadDecision {
  std::string requested;
  std::string selected;
  std::string executed;
  std::string operation;
  std::uint64_t workload_size = 0;
  std::uint64_t minimum_accelerated_size = 0;
  bool accelerated = false;
  std::optional<std::string> fallback_reason;

  static WorkloadDecision make(const BackendSelection& selection, AcceleratorOperation operation,
                               std::uint64_t workload_size, std::uint64_t minimum_accelerated_size);
};

struct DispatchReport {
  std::string requested;
  std::string selected;
  std::string operation;
  std::uint64_t len = 0;
  double checksum = 0.0;
  double expected_checksum = 0.0;
  double elapsed_ms = 0.0;
  bool accelerated = false;
  // The kind of adapter that ran an accelerated probe ("cpu" for a software
  // rasterizer), so that the choice of "auto" can be read off the report.
  std::optional<std::string> adapter_type;
};

// The longest probe: about a third of a second on the CPU, far above any
// size a probe needs, and beyond 2^24 so that single-precision rounding shows.
inline constexpr std::uint64_t kMaxDispatchProbeLen = std::uint64_t{1} << 26;

// A len above kMaxDispatchProbeLen is refused once the backend is resolved.
AccelResult<DispatchReport> run_dispatch_probe(std::optional<std::string_view> backend, std::uint64_t len);

}  // namespace venlora::accelerator
