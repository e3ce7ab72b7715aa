#pragma once
// Backend names, availability and the resolution of a requested name into a
// selection. Front ends switch on the selected name; accelerated back ends are
// entries of one registry table (see device_registry.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/error.hpp"

namespace venlora::accelerator {

enum class ComputeBackend : std::uint8_t { Auto, Cpu, Cuda, DirectMl, Rocm, Metal, WebGpu };

enum class AcceleratorOperation : std::uint8_t {
  VectorDispatch,
  Affine,
  Dense,
  PairScoring,
  PairwiseDistance,
  CsrDiffusion,
  CsrDiffusionBackward,
  CsrRowSoftmax,
  CsrRowSoftmaxBackward,
  AdamW,
  LayerNorm,
  ScalarGraph,
  ScalarGraphTraining,
  TanhMlpTraining,
};

inline constexpr std::size_t kAcceleratorOperationCount = 14;

// The name used in messages, operation lists and workload decisions.
std::string_view operation_name(AcceleratorOperation op);
std::string_view canonical_backend_name(ComputeBackend backend);

struct BackendSelection {
  std::string requested;
  std::string selected;
  std::vector<std::string> available;

  bool operator==(const BackendSelection&) const = default;
};

// The fixed text for every operation asked of a CUDA selection.
inline constexpr std::string_view kCudaUnavailableMessage = "CUDA support is not available in this build";

AccelResult<ComputeBackend> parse_compute_backend(std::optional<std::string_view> name);
std::vector<std::string> available_backends();
AccelResult<BackendSelection> resolve_backend(std::optional<std::string_view> name);
bool is_known_backend_name(std::string_view name);
AccelResult<BackendSelection> select_backend_for_operation(std::optional<std::string_view> name,
                                                           AcceleratorOperation op);
AccelResult<BackendSelection> select_backend_for_operations(std::optional<std::string_view> name,
                                                            std::span<const AcceleratorOperation> ops);
BackendSelection default_backend_selection();
// "cpu" resolved now: requested and selected "cpu", the backends usable at
// this moment as available.
BackendSelection cpu_backend_selection();

// One backend name as the capability report lists it: whether it is usable
// now and the operations it offers (backend_json.hpp).
struct BackendCapability {
  bool available = false;
  std::string backend;
  std::vector<std::string> operations;
};

struct CapabilityReport {
  std::vector<BackendCapability> backends;
};

// Every backend name the system knows, in its fixed order.
CapabilityReport capability_report();

}  // namespace venlora::accelerator
