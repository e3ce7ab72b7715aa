#pragma once
// Panels built in code for the causal tests, and a fake accelerator under
// the "webgpu" name that computes on the CPU, counts its calls and can be
// told to fail.
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accelerator/routing/device_registry.hpp"
#include "accelerator/cpu/operations.hpp"
#include "geo_causal/panel/panel.hpp"

namespace venlora::geo_causal::testing {

inline GeoPanelRow row(std::string unit, std::string time, double outcome, bool treated = false,
                       std::optional<double> lat = std::nullopt, std::optional<double> lon = std::nullopt) {
  GeoPanelRow r;
  r.unit_id = std::move(unit);
  r.time = std::move(time);
  r.outcome = outcome;
  r.treated = treated;
  r.latitude = lat;
  r.longitude = lon;
  return r;
}

inline GeoWeightEntry link(std::string from, std::string to, double weight) {
  return GeoWeightEntry{std::move(from), std::move(to), weight};
}

inline GeoCausalPanel make_panel(std::vector<GeoPanelRow> rows, std::vector<GeoWeightEntry> weights = {}) {
  auto panel = GeoCausalPanel::make(std::move(rows), std::move(weights));
  EXPECT_TRUE(panel.has_value()) << (panel ? "" : panel.error().message());
  return std::move(*panel);
}

// One row per unit and period with outcome = level + slope * period (+ lift
// on treated units from `first_post` on); periods are "p00", "p01", ...
inline std::vector<GeoPanelRow> linear_rows(const std::vector<std::string>& units, const std::vector<double>& levels,
                                            const std::vector<bool>& treated, int periods, int first_post,
                                            double lift) {
  std::vector<GeoPanelRow> rows;
  for (std::size_t u = 0; u < units.size(); ++u)
    for (int t = 0; t < periods; ++t) {
      char label[16];
      std::snprintf(label, sizeof label, "p%02d", t);
      double y = levels[u] + 0.5 * t + ((treated[u] && t >= first_post) ? lift : 0.0);
      rows.push_back(row(units[u], label, y, treated[u]));
    }
  return rows;
}

struct FakeBackendState {
  std::atomic<int> affine_calls{0};
  std::atomic<int> dense_calls{0};
  std::atomic<bool> fail{false};
};

inline accelerator::DeviceBackend make_fake_backend(std::shared_ptr<FakeBackendState> state) {
  namespace va = accelerator;
  va::DeviceBackend b;
  b.name = "webgpu";
  b.available = [] { return true; };
  auto as_cpu = [](const va::BackendSelection& sel) {
    va::BackendSelection cpu = sel;
    cpu.selected = "cpu";
    return cpu;
  };
  b.affine_scores = [state, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<double>>& f,
                                    std::span<const double> means, std::span<const double> weights,
                                    std::span<const double> intercepts) -> va::AccelResult<std::vector<double>> {
    ++state->affine_calls;
    if (state->fail) return va::accel_error("fake device lost");
    return va::run_affine_scores(as_cpu(sel), f, means, weights, intercepts);
  };
  b.dense_layer = [state, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& f,
                                  std::span<const float> w,
                                  std::span<const float> bias) -> va::AccelResult<std::vector<std::vector<float>>> {
    ++state->dense_calls;
    if (state->fail) return va::accel_error("fake device lost");
    return va::run_dense_layer(as_cpu(sel), f, w, bias);
  };
  return b;
}

// Installs the fake for the lifetime of the fixture object.
struct FakeBackend {
  std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
  accelerator::ScopedDeviceBackend scope{make_fake_backend(state)};
};

}  // namespace venlora::geo_causal::testing
