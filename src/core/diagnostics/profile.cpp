/*
 * Collects phase times in process-wide atomic counters and prints them as one line of key=value
 * pairs. Timers add nanoseconds through profile_add, and the report turns them into milliseconds.
 * Reporting does not clear the counters, so profile_reset has to run between fits whose times
 * should stay apart.
 */
#include "core/diagnostics/profile.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "support/result.hpp"

namespace venlora::core {

namespace {
// Indexed by the enum value of the phase. The updates are relaxed since each counter is a sum of
// its own and orders no other data.
std::array<std::atomic<std::uint64_t>, kProfilePhaseCount> counters{};

// Must follow the order of ProfilePhase, because both the name lookup and the report pair names
// with counters by index.
constexpr std::array<std::string_view, kProfilePhaseCount> kNames = {
    "context",   "residual",   "tree_fit",   "histogram",   "materialize",          "leaf",
    "pred_update", "hist_accumulate", "hist_score", "parent_sse", "hist_prepare", "materialize_partition",
    "materialize_child_hist", "axis", "diagonal", "gaussian", "periodic", "sparse_set"};

void write_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }
}  // namespace

// Only the presence of the variable counts, so a value of 0 turns profiling on too.
bool profiling_enabled() { return std::getenv("VENLORA_PROFILE_FIT") != nullptr; }

void profile_add(ProfilePhase phase, std::uint64_t ns) {
  auto index = static_cast<std::size_t>(phase);
  VL_ASSERT(index < kProfilePhaseCount, "profile phase index out of range");
  counters[index].fetch_add(ns, std::memory_order_relaxed);
}

void profile_reset() {
  for (auto& c : counters) c.store(0, std::memory_order_relaxed);
}

std::uint64_t profile_counter(ProfilePhase phase) {
  return counters[static_cast<std::size_t>(phase)].load(std::memory_order_relaxed);
}

std::string_view profile_phase_name(ProfilePhase phase) { return kNames[static_cast<std::size_t>(phase)]; }

void profile_fit_report(std::string_view label, std::uint64_t seconds, std::uint32_t nanoseconds) {
  if (!profiling_enabled()) return;
  // 2 seconds and 500000000 nanoseconds give 2500.000 ms.
  double total_ms = (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9) * 1000.0;
  write_stderr(fmt::format("venlora_fit_profile label={} total_ms={:.3f}", label, total_ms));
  // Phases with no time are printed as 0.000, so the line has the same keys each time. Where timed
  // regions overlap, the phase times can add up to more than the total.
  for (std::size_t i = 0; i < kProfilePhaseCount; ++i)
    write_stderr(fmt::format(" {}_ms={:.3f}", kNames[i], static_cast<double>(counters[i].load()) / 1e6));
  write_stderr("\n");
  std::fflush(stderr);
}

}  // namespace venlora::core
