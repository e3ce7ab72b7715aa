/*
 * Turns a requested backend name into a BackendSelection and keeps the registry of device back
 * ends behind that choice. A name is first parsed to a ComputeBackend, then matched against the
 * list of usable back ends, which is probed from the registry or, for a plain "cpu" request, left
 * to be probed later. The registry is a fixed built-in table plus a mutex-guarded list of
 * overrides that ScopedDeviceBackend adds and removes; an override hides a built-in entry of the
 * same name. The lock is released before a device callback runs.
 */
#include "accelerator/routing/backend.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "accelerator/routing/device_registry.hpp"
#include "accelerator/directml_backend/entry.hpp"
#include "accelerator/webgpu_backend/entry.hpp"
#include "support/text.hpp"

namespace venlora::accelerator {

// Quoted with escapes, so a message holding quotes or line breaks reads back whole.
std::string AcceleratorError::debug() const { return "InvalidArgument(" + text::quote_text(message) + ")"; }

namespace {

// Indexed by the numeric value of AcceleratorOperation, so the order must follow the enum: Dense
// is 2 and gives "dense". Too few names would still compile and leave empty entries at the end.
constexpr std::array<std::string_view, kAcceleratorOperationCount> kOperationNames = {
    "vector_dispatch", "affine",     "dense",        "pair_scoring",          "pairwise_distance",
    "csr_diffusion",   "csr_diffusion_backward",     "csr_row_softmax",       "csr_row_softmax_backward",
    "adamw",           "layer_norm", "scalar_graph", "scalar_graph_training", "tanh_mlp_training"};

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

std::string join_operations(std::span<const AcceleratorOperation> ops) {
  std::string out;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ", ";
    out += operation_name(ops[i]);
  }
  return out;
}

// A back end with no registry entry or no callback counts as preferred; only a callback that
// returns false keeps it out of automatic choice.
bool preferred_by_auto(const std::string& name) {
  auto device = find_device_backend(name);
  return !device || !device->preferred_by_auto || device->preferred_by_auto();
}

// Auto: the first known accelerator that wants automatic work, else the CPU
// entry.
std::optional<std::string> auto_choice(const std::vector<std::string>& available) {
  // The CPU has to be skipped here because list_backends puts it first, so it would otherwise win
  // each time. An override under an unknown name is passed over as well, unlike in resolve_parsed.
  for (const auto& name : available)
    if (name != "cpu" && is_known_backend_name(name) && preferred_by_auto(name)) return name;
  for (const auto& name : available)
    if (name == "cpu") return name;
  return std::nullopt;
}

}  // namespace

std::string_view operation_name(AcceleratorOperation op) { return kOperationNames[static_cast<std::size_t>(op)]; }

std::string_view canonical_backend_name(ComputeBackend backend) {
  switch (backend) {
    case ComputeBackend::Auto: return "auto";
    case ComputeBackend::Cpu: return "cpu";
    case ComputeBackend::Cuda: return "cuda";
    case ComputeBackend::DirectMl: return "directml";
    case ComputeBackend::Rocm: return "rocm";
    case ComputeBackend::Metal: return "metal";
    case ComputeBackend::WebGpu: return "webgpu";
  }
  return "auto";
}

// No name means Auto. Only ASCII letters are folded, whatever the locale, and blanks are not
// trimmed: "DML" becomes "dml" and gives DirectMl, while " cpu" is an error that quotes the
// lowered text.
AccelResult<ComputeBackend> parse_compute_backend(std::optional<std::string_view> name) {
  if (!name) return ComputeBackend::Auto;
  std::string lower(*name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Spelling {
    std::string_view text;
    ComputeBackend value;
  };
  static constexpr Spelling kSpellings[] = {
      {"auto", ComputeBackend::Auto},       {"cpu", ComputeBackend::Cpu},      {"cuda", ComputeBackend::Cuda},
      {"directml", ComputeBackend::DirectMl}, {"dml", ComputeBackend::DirectMl}, {"rocm", ComputeBackend::Rocm},
      {"hip", ComputeBackend::Rocm},        {"metal", ComputeBackend::Metal},  {"webgpu", ComputeBackend::WebGpu},
  };
  for (const auto& s : kSpellings)
    if (lower == s.text) return s.value;
  return accel_error(fmt::format(
      "unknown compute backend {}; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu", lower));
}

namespace {

bool device_backends_overridden();

// The availability rule over the entries `find` gives by name, among the
// registered `names`.
template <class Find>
std::vector<std::string> list_backends(const Find& find, const std::vector<std::string>& names) {
  // A missing entry and an entry without an `available` callback both count as absent. `find` may
  // return a raw or a shared pointer, since only the null test and -> are used.
  auto present = [&](std::string_view name) {
    auto device = find(name);
    return device && device->available && device->available();
  };
  // DirectML is offered only beside WebGPU: a DirectML selection runs most
  // operations on the WebGPU device. WebGPU comes first whatever the order
  // of registration.
  std::vector<std::string> out{"cpu"};
  const bool webgpu = present("webgpu");
  if (webgpu) out.emplace_back("webgpu");
  if (webgpu && present("directml")) out.emplace_back("directml");
  for (const auto& name : names)
    if (name != "webgpu" && name != "directml" && present(name)) out.push_back(name);
  return out;
}

const DeviceBackend* find_builtin(std::string_view name) {
  for (const auto& entry : builtin_device_backends())
    if (entry.name == name) return &entry;
  return nullptr;
}

// The list a selection of `backend` records. Only "cpu" can wait for the
// probe; under a test's override the list is taken at once, as the
// override may be gone when the list is read.
BackendList backends_for(ComputeBackend backend) {
  if (backend == ComputeBackend::Cpu && !device_backends_overridden()) return BackendList::of_this_process();
  return available_backends();
}

}  // namespace

// An unset names_ marks the deferred state and is not the same as an empty list, which is what the
// default constructor makes.
BackendList BackendList::of_this_process() { return BackendList(Deferred{}); }

// All deferred lists share one static vector, filled once by the first reader even when several
// threads arrive together. For a list that holds its own names, the reference lasts only as long
// as that object and its names_.
const std::vector<std::string>& BackendList::names() const {
  if (names_) return *names_;
  // Built-in entries only: a deferred list is made only while no override
  // is installed.
  static const std::vector<std::string> builtin = [] {
    std::vector<std::string> names;
    for (const auto& entry : builtin_device_backends()) names.push_back(entry.name);
    return list_backends(find_builtin, names);
  }();
  return builtin;
}

std::vector<std::string> available_backends() {
  return list_backends([](std::string_view name) { return find_device_backend(name); },
                       registered_device_backend_names());
}

namespace {

// Auto falls back to the CPU and cannot fail; a named device has to be in the list. The Cpu branch
// leaves `available` unread, which keeps a deferred list deferred.
AccelResult<BackendSelection> resolve_parsed(ComputeBackend backend, BackendList available) {
  BackendSelection sel;
  if (backend == ComputeBackend::Cpu) {
    sel.requested = "cpu";
    sel.selected = "cpu";
  } else if (backend == ComputeBackend::Auto) {
    sel.requested = "auto";
    sel.selected = "cpu";
    for (const auto& name : available)
      if (name != "cpu" && preferred_by_auto(name)) {
        sel.selected = name;
        break;
      }
  } else {
    std::string canonical(canonical_backend_name(backend));
    bool present = false;
    for (const auto& name : available) present = present || name == canonical;
    if (!present)
      return accel_error(fmt::format("requested compute backend {} is not available in this build; available backends: {}",
                                     canonical, join(available)));
    sel.requested = canonical;
    sel.selected = canonical;
  }
  sel.available = std::move(available);
  return sel;
}

}  // namespace

AccelResult<BackendSelection> resolve_backend(std::optional<std::string_view> name) {
  auto backend = VL_TRY(parse_compute_backend(name));
  return resolve_parsed(backend, backends_for(backend));
}

bool is_known_backend_name(std::string_view name) {
  static constexpr std::string_view kKnown[] = {"cpu", "hip", "dml", "cuda", "rocm", "metal", "webgpu", "directml"};
  for (auto known : kKnown)
    if (name == known) return true;
  return false;
}

// `op` appears only in the messages and does not affect the choice. An explicit name goes through
// resolve_parsed, while Auto uses auto_choice and so takes known names only.
AccelResult<BackendSelection> select_backend_for_operation(std::optional<std::string_view> name,
                                                           AcceleratorOperation op) {
  auto backend = VL_TRY(parse_compute_backend(name));
  if (backend != ComputeBackend::Auto) {
    auto sel = VL_TRY(resolve_parsed(backend, backends_for(backend)));
    if (is_known_backend_name(sel.selected)) return sel;
    return accel_error(fmt::format("requested backend {} is available but does not implement operation {}",
                                   sel.selected, operation_name(op)));
  }
  auto available = available_backends();
  auto choice = auto_choice(available);
  if (!choice) return accel_error(fmt::format("no available backend implements operation {}", operation_name(op)));
  return BackendSelection{"auto", *choice, std::move(available)};
}

AccelResult<BackendSelection> select_backend_for_operations(std::optional<std::string_view> name,
                                                            std::span<const AcceleratorOperation> ops) {
  // With no operations to satisfy this is plain resolution, where Auto may also pick an override
  // whose name is not a known one.
  if (ops.empty()) return resolve_backend(name);
  auto backend = VL_TRY(parse_compute_backend(name));
  if (backend != ComputeBackend::Auto) {
    auto sel = VL_TRY(resolve_parsed(backend, backends_for(backend)));
    // Every known back end counts as implementing every operation here; the
    // front end's dispatch decides what really runs.
    if (is_known_backend_name(sel.selected)) return sel;
    return accel_error(fmt::format("requested backend {} is available but lacks required operations: {}",
                                   sel.selected, join_operations(ops)));
  }
  auto available = available_backends();
  auto choice = auto_choice(available);
  if (!choice)
    return accel_error(
        fmt::format("no available backend implements complete operation set: {}", join_operations(ops)));
  return BackendSelection{"auto", *choice, std::move(available)};
}

// No name parses as Auto, which starts from "cpu", so the assertion holds whatever devices are
// present.
BackendSelection default_backend_selection() {
  auto sel = resolve_backend(std::nullopt);
  VL_ASSERT(sel.has_value(), "CPU backend is always available");
  return std::move(*sel);
}

BackendSelection cpu_backend_selection() {
  auto sel = resolve_backend("cpu");
  VL_ASSERT(sel.has_value(), "CPU backend is always available");
  return std::move(*sel);
}

// ---- registry -------------------------------------------------------------

const std::vector<DeviceBackend>& builtin_device_backends() {
  // find_device_backend hands out pointers into this vector, so its elements must stay in place
  // for the whole process.
  static const std::vector<DeviceBackend> kBuiltin{webgpu_device_backend(), directml_device_backend()};
  return kBuiltin;
}

namespace {

// Kept in installation order. Shared ownership lets a caller that found an entry go on using it
// after its ScopedDeviceBackend has removed it from the list.
struct Overrides {
  std::mutex mutex;
  std::vector<std::shared_ptr<const DeviceBackend>> entries;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

bool device_backends_overridden() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  return !o.entries.empty();
}

}  // namespace

std::shared_ptr<const DeviceBackend> find_device_backend(std::string_view name) {
  {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    // Newest first, so an inner override hides an outer one of the same name.
    for (auto it = o.entries.rbegin(); it != o.entries.rend(); ++it)
      if ((*it)->name == name) return *it;
  }
  // The aliasing constructor with an empty owner gives a pointer that is not null yet owns
  // nothing, so the static entry is never deleted through it.
  for (const auto& entry : builtin_device_backends())
    if (entry.name == name) return std::shared_ptr<const DeviceBackend>(std::shared_ptr<void>(), &entry);
  return nullptr;
}

std::vector<std::string> registered_device_backend_names() {
  std::vector<std::string> names;
  for (const auto& entry : builtin_device_backends()) names.push_back(entry.name);
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  for (const auto& entry : o.entries) {
    bool seen = false;
    for (const auto& n : names) seen = seen || n == entry->name;
    if (!seen) names.push_back(entry->name);
  }
  return names;
}

ScopedDeviceBackend::ScopedDeviceBackend(DeviceBackend backend) : name_(backend.name) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.entries.push_back(std::make_shared<const DeviceBackend>(std::move(backend)));
}

ScopedDeviceBackend::~ScopedDeviceBackend() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  // Removes the newest entry with this name, which is its own when guards of one name end in
  // reverse order of creation.
  for (auto it = o.entries.rbegin(); it != o.entries.rend(); ++it)
    if ((*it)->name == name_) {
      // A reverse iterator's base() is one place past its element, so it is advanced once to land
      // on it: for the last of three, base() is index 3 and next(it).base() is index 2. The break
      // matters, as erase invalidates `it`.
      o.entries.erase(std::next(it).base());
      break;
    }
}

CapabilityReport capability_report() {
  static constexpr std::array<std::string_view, 6> kNames = {"cpu", "cuda", "rocm", "metal", "directml", "webgpu"};
  const auto available = available_backends();
  CapabilityReport report;
  for (std::string_view name : kNames) {
    // All six names are reported, usable or not, and each gets the full operation list, since all
    // six are known names.
    BackendCapability entry;
    entry.backend = name;
    for (const auto& present : available) entry.available = entry.available || present == name;
    if (is_known_backend_name(name))
      for (std::size_t i = 0; i < kAcceleratorOperationCount; ++i)
        entry.operations.emplace_back(operation_name(static_cast<AcceleratorOperation>(i)));
    report.backends.push_back(std::move(entry));
  }
  return report;
}

}  // namespace venlora::accelerator
