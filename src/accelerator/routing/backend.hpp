#pragma once
// Backend names, availability and the resolution of a requested name into a
// selection. Front ends switch on the selected name; accelerated back ends are
// entries of one registry table (see device_registry.hpp).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// The back ends a selection found usable. Probing the devices costs far more
// than a small fit, and a "cpu" selection does not depend on them, so such a
// selection may leave its list to be taken when something first reads it:
// the devices are probed once per process and their outcome never changes,
// so the late read gives what an early one would have.
class BackendList {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;
  using value_type = std::string;

  BackendList() = default;
  BackendList(std::vector<std::string> names) : names_(std::move(names)) {}
  BackendList(std::initializer_list<std::string> names) : names_(std::vector<std::string>(names)) {}
  // This process's built-in back ends, probed on the first read.
  static BackendList of_this_process();

  const std::vector<std::string>& names() const;
  operator const std::vector<std::string>&() const { return names(); }
  const_iterator begin() const { return names().begin(); }
  const_iterator end() const { return names().end(); }
  std::size_t size() const { return names().size(); }
  bool empty() const { return names().empty(); }
  const std::string& operator[](std::size_t i) const { return names()[i]; }
  // Whether the devices are still to be probed for this list.
  bool deferred() const { return !names_.has_value(); }

  bool operator==(const BackendList& other) const { return names() == other.names(); }
  bool operator==(const std::vector<std::string>& other) const { return names() == other; }

 private:
  struct Deferred {};
  explicit BackendList(Deferred) : names_(std::nullopt) {}
  std::optional<std::vector<std::string>> names_ = std::vector<std::string>{};
};

struct BackendSelection {
  std::string requested;
  std::string selected;
  BackendList available;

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
// The name stored where a record's backend text is absent.
inline std::string default_backend_name() { return "cpu"; }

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
