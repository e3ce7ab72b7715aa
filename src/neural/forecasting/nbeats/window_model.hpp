#pragma once
// The window model behind N-BEATS and N-HiTS: one small tanh network shared
// by every series maps the scaled last input_size targets of a series (for
// N-HiTS mean-pooled first) to its next target; forecasts further ahead feed
// each forecast back as the newest input. The two models differ only in the
// network's input width, its phase step and the pooling.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "neural/error.hpp"
#include "neural/nn/tanh_mlp.hpp"
#include "neural/scaler/scaler.hpp"
#include "support/json/value.hpp"

namespace venlora::neural {

// What tells the two models apart.
struct WindowModelKind {
  std::string_view model;       // the forecasts' model name and the metadata's "model"
  std::string_view class_name;  // in "<class> must be fit before predict"
  double phase_step;            // of the initial weights
  bool pooled;                  // whether pooling_size applies
};

inline constexpr WindowModelKind kNBeatsKind{"nbeats", "NBeatsForecaster", 0.017, false};
inline constexpr WindowModelKind kNHiTSKind{"nhits", "NHiTSForecaster", 0.031, true};

struct WindowSettings {
  std::uint64_t input_size = 8;
  std::uint64_t hidden_size = 16;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  std::uint64_t pooling_size = 1;  // 1 and unused for N-BEATS
  accelerator::BackendSelection backend;
};

// What a successful fit leaves for forecasting, set as a whole.
struct WindowFit {
  StandardScaler scaler;
  forecasting::ForecastFrequency frequency;
  std::map<std::string, std::vector<double>> value_tails;             // raw, input_size each
  std::map<std::string, forecasting::ForecastRow> timestamp_tails;    // each series' last row
};

struct WindowModel {
  WindowSettings settings;
  nn::TanhMlp network;
  std::optional<WindowFit> fitted;
};

// A fit built aside: the network and the state are committed together.
struct WindowFitted {
  nn::TanhMlp network;
  WindowFit state;
};

// "input_size must be positive", "hidden_size must be positive", "epochs must
// be positive", in that order.
NeuralStatus check_window_sizes(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs);

// Checks sizes, learning rate and (for N-HiTS) pooling, in that order, and
// builds the initial network.
NeuralResult<WindowModel> create_window_model(const WindowModelKind& kind, WindowSettings settings);

// ceil(input_size / pooling_size) for N-HiTS, input_size for N-BEATS.
std::uint64_t network_input_width(const WindowModelKind& kind, const WindowSettings& settings);

// Windows, scaler, samples, a fresh network and its training; any failure is
// an invalid input carrying the neural error's display text.
core::CoreResult<WindowFitted> fit_window_model(const WindowModel& model, const WindowModelKind& kind,
                                                const forecasting::ForecastFrame& frame);
void commit_window_fit(WindowModel& model, WindowFitted fitted);

// `horizon` recursive steps for every fitted series, ordered by series id.
core::CoreResult<forecasting::ForecastResult> predict_window_model(const WindowModel& model,
                                                                   const WindowModelKind& kind,
                                                                   std::uint64_t horizon);

// The settings as an object (members in key order): backend, epochs,
// hidden_size, input_size, learning_rate, model and, for N-HiTS, pooling_size.
json::Value window_metadata(const WindowModel& model, const WindowModelKind& kind);

}  // namespace venlora::neural
