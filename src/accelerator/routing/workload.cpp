/*
 * Records whether an operation runs on the CPU or on the selected accelerator, and times a small
 * vector sum that checks the chosen route. A decision is a plain record built from the selection
 * and two sizes; building it runs nothing. The probe resolves the backend, then either computes
 * the sum here or hands the length and the expected checksum to the device route.
 */
#include "accelerator/routing/workload.hpp"

#include <chrono>

#include <fmt/format.h>

#include "accelerator/routing/dispatch_table.hpp"
#include "support/cancel.hpp"

namespace venlora::accelerator {

WorkloadDecision WorkloadDecision::make(const BackendSelection& selection, AcceleratorOperation operation,
                                        std::uint64_t workload_size, std::uint64_t minimum_accelerated_size) {
  WorkloadDecision d;
  d.requested = selection.requested;
  d.selected = selection.selected;
  d.operation = std::string(operation_name(operation));
  d.workload_size = workload_size;
  d.minimum_accelerated_size = minimum_accelerated_size;
  // A CPU selection is not a fallback, so fallback_reason stays empty whatever the size.
  if (selection.selected == "cpu") {
    d.executed = "cpu";
  } else if (workload_size < minimum_accelerated_size) {
    d.executed = "cpu";
    d.fallback_reason = fmt::format("workload size {} is below the accelerated dispatch threshold {}", workload_size,
                                    minimum_accelerated_size);
  } else {
    // A size equal to the minimum lands here: with a minimum of 16384, 16384 is accelerated and
    // 16383 is not.
    d.executed = selection.selected;
    d.accelerated = true;
  }
  return d;
}

namespace {
constexpr std::uint64_t kCheckEvery = (std::uint64_t{1} << 20) - 1;
}  // namespace

AccelResult<DispatchReport> run_dispatch_probe(std::optional<std::string_view> backend, std::uint64_t len) {
  auto selection = VL_TRY(resolve_backend(backend));
  if (len > kMaxDispatchProbeLen)
    return accel_error(fmt::format("dispatch probe len must be at most {}, got {}", kMaxDispatchProbeLen, len));
  // A length of 0 runs as one element, whose checksum and expected value are both 0.
  const std::uint64_t n = len == 0 ? 1 : len;
  const std::string& selected = selection.selected;
  const Route route = route_for(AcceleratorOperation::VectorDispatch, selected);
  if (route.kind == RouteKind::Cpu) {
    const auto start = std::chrono::steady_clock::now();
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      // The mask lets the poll through at i = 0 and then once per 2^20 elements.
      if ((i & kCheckEvery) == 0 && cancel::requested()) return accel_error(cancel::kCancelledMessage);
      const float x = static_cast<float>(i);
      const float left = 1.5f * x;
      const float right = 0.5f * x;
      const float out = left + right;
      sum += static_cast<double>(out);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    DispatchReport r;
    r.requested = selection.requested;
    r.selected = selected;
    r.operation = "vector_add_f32";
    r.len = n;
    r.checksum = sum;
    // Each term is 2i before rounding, so the sum is n(n - 1): n = 4 gives 0 + 2 + 4 + 6 = 12.
    // With n at most 2^26 the product stays below 2^52 and is exact in double.
    r.expected_checksum = (static_cast<double>(n) - 1.0) * static_cast<double>(n);
    r.elapsed_ms = std::chrono::duration<double>(elapsed).count() * 1000.0;
    r.accelerated = false;
    return r;
  }
  const double expected = (static_cast<double>(n) - 1.0) * static_cast<double>(n);
  return run_device_route<DispatchReport>(route, &DeviceBackend::dispatch_probe, selection, n, expected);
}

}  // namespace venlora::accelerator
