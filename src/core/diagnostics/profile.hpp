#pragma once
// Opt-in phase timing of boosted fits, switched on by VENLORA_PROFILE_FIT.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace venlora::core {

enum class ProfilePhase : std::uint8_t {
  Context,
  Residual,
  TreeFit,
  Histogram,
  Materialize,
  Leaf,
  PredUpdate,
  HistAccumulate,
  HistScore,
  ParentSse,
  HistPrepare,
  MaterializePartition,
  MaterializeChildHist,
  Axis,
  Diagonal,
  Gaussian,
  Periodic,
  SparseSet,
};

inline constexpr std::size_t kProfilePhaseCount = 18;

// Read afresh at every check, so the variable can be switched during a run.
bool profiling_enabled();
void profile_add(ProfilePhase phase, std::uint64_t nanoseconds);
void profile_reset();
std::uint64_t profile_counter(ProfilePhase phase);
std::string_view profile_phase_name(ProfilePhase phase);

// Writes the report line to standard error when profiling is on.
void profile_fit_report(std::string_view label, std::uint64_t seconds, std::uint32_t nanoseconds);

// Times a region into a phase when profiling was on at its start and still is at its end.
class PhaseTimer {
 public:
  explicit PhaseTimer(ProfilePhase phase) : phase_(phase), active_(profiling_enabled()) {
    if (active_) start_ = std::chrono::steady_clock::now();
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;
  ~PhaseTimer() { stop(); }
  // Ends the region early; later calls do nothing.
  void stop() {
    if (!active_) return;
    active_ = false;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    if (profiling_enabled()) profile_add(phase_, static_cast<std::uint64_t>(ns));
  }
  // Drops the region without recording it.
  void cancel() { active_ = false; }

 private:
  ProfilePhase phase_;
  bool active_;
  std::chrono::steady_clock::time_point start_;
};

template <class Fn>
decltype(auto) profile_phase(ProfilePhase phase, Fn&& fn) {
  PhaseTimer timer(phase);
  return std::forward<Fn>(fn)();
}

}  // namespace venlora::core
