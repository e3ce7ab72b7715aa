/*
 * Creates, trains and runs the window model for both kinds. Creation validates the settings and
 * builds an initial network; fitting trains a separate network and gathers the scaler and tails
 * beside it, and commit_window_fit then moves both into the model. Prediction starts from those
 * tails and feeds each forecast back into its series' history, one step at a time for all series
 * together. Neural errors are turned into the core's invalid input on the way out of fitting and
 * predicting.
 */
#include "neural/forecasting/nbeats/window_model.hpp"

#include <cmath>
#include <new>
#include <utility>

#include "neural/forecasting/dataloader/prepare.hpp"
#include "neural/forecasting/dataloader/windows.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"

namespace venlora::neural {

namespace {

constexpr std::uint64_t kLargestHorizon = 2'147'483'647;

// Fit and predict report the core's invalid input, carrying the neural
// error's own display text.
core::CoreError as_core(const NeuralError& e) { return core::CoreError::invalid_input(e.message()); }

// Takes the result by rvalue because the value is moved out of it; a void result has no value to
// move, hence the separate branch.
template <class T>
core::CoreResult<T> as_core(NeuralResult<T>&& r) {
  if (!r) return std::unexpected(as_core(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

}  // namespace

NeuralStatus check_window_sizes(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs) {
  if (input_size == 0) return neural_error("input_size must be positive");
  if (hidden_size == 0) return neural_error("hidden_size must be positive");
  if (epochs == 0) return neural_error("epochs must be positive");
  return {};
}

std::uint64_t network_input_width(const WindowModelKind& kind, const WindowSettings& s) {
  if (!kind.pooled) return s.input_size;
  // Rounds up by testing the remainder, so a partial last pool still gets an input: 8 targets
  // pooled by 3 give 2 + 1 = 3. Adding to input_size before dividing could overflow instead.
  return s.input_size / s.pooling_size + (s.input_size % s.pooling_size != 0 ? 1 : 0);
}

NeuralResult<WindowModel> create_window_model(const WindowModelKind& kind, WindowSettings settings) {
  VL_CHECK(check_window_sizes(settings.input_size, settings.hidden_size, settings.epochs));
  // isfinite refuses NaN and both infinities, and the second test refuses zero and negative rates.
  if (!std::isfinite(settings.learning_rate) || !(settings.learning_rate > 0.0))
    return neural_error("learning_rate must be finite and positive");
  // Whatever the caller passed is replaced by 1 for a kind without pooling, so only pooled kinds
  // can fail here.
  if (!kind.pooled) settings.pooling_size = 1;
  else if (settings.pooling_size == 0 || settings.pooling_size > settings.input_size)
    return neural_error("pooling_size must be between 1 and input_size");
  WindowModel model;
  // Must follow the pooling check, because the width divides by pooling_size, and precede the move
  // of settings below.
  model.network = VL_TRY(nn::init_tanh_mlp(network_input_width(kind, settings), settings.hidden_size,
                                           kind.phase_step, settings.backend));
  model.settings = std::move(settings);
  return model;
}

core::CoreResult<WindowFitted> fit_window_model(const WindowModel& model, const WindowModelKind& kind,
                                                const forecasting::ForecastFrame& frame) {
  const WindowSettings& s = model.settings;
  auto windows = VL_TRY(as_core(build_forecast_windows(frame, s.input_size)));
  const auto& rows = frame.rows();
  std::vector<double> targets(rows.size());
  // One scaler is fitted over the targets of all series together, so every series shares the same
  // mean and scale.
  for (std::size_t i = 0; i < rows.size(); ++i) targets[i] = rows[i].target;
  WindowFitted out;
  out.state.scaler = VL_TRY(as_core(StandardScaler::fit(targets)));
  const auto samples = VL_TRY(as_core(kind.pooled ? prepare_pooled_samples(windows, out.state.scaler, s.pooling_size)
                                                  : prepare_scaled_samples(windows, out.state.scaler)));
  // Every fit starts from the same initial values, trained aside.
  out.network = VL_TRY(as_core(nn::init_tanh_mlp(network_input_width(kind, s), s.hidden_size, kind.phase_step,
                                                 s.backend)));
  VL_CHECK(as_core(nn::train_basis_blocks(out.network, samples, s.epochs, s.learning_rate)));
  // The samples were prepared from windows above, so its tails can be moved out only from here on.
  out.state.frequency = windows.frequency;
  out.state.value_tails = std::move(windows.tails);
  // Gives timestamp_tails the same ids as value_tails; prediction looks up each value tail's id
  // there and fails if it is absent.
  for (const auto& [id, tail] : out.state.value_tails) {
    auto last = last_row_of_series(frame, id);
    VL_ASSERT(last.has_value(), "every windowed series has rows");
    out.state.timestamp_tails.insert_or_assign(std::move(last->first), std::move(last->second));
  }
  return out;
}

// Replaces network and state together, since the forecasts of a network are only meaningful with
// the scaler it was trained under.
void commit_window_fit(WindowModel& model, WindowFitted fitted) {
  model.network = std::move(fitted.network);
  model.fitted = std::move(fitted.state);
}

core::CoreResult<forecasting::ForecastResult> predict_window_model(const WindowModel& model,
                                                                   const WindowModelKind& kind,
                                                                   std::uint64_t horizon) {
  if (horizon == 0) return core::invalid_input("forecast horizon must be positive");
  if (!model.fitted) return core::invalid_input(std::string(kind.class_name) + " must be fit before predict");
  if (horizon > kLargestHorizon) return core::invalid_input("forecast horizon is too large");
  const WindowFit& fit = *model.fitted;
  const std::size_t series = fit.value_tails.size();
  const std::uint64_t total = memory::saturating_mul(horizon, series);
  if (auto room = nn::check_allocation(total, sizeof(forecasting::ForecastPrediction), "forecast"); !room)
    return std::unexpected(as_core(room.error()));
  std::vector<const std::string*> ids;
  std::vector<std::vector<double>> histories;
  std::vector<std::vector<forecasting::ForecastPrediction>> outputs;
  // Running out of memory here becomes an error result; the reserved lists also spare the loop
  // below from regrowing them.
  try {
    ids.reserve(series);
    histories.reserve(series);
    outputs.resize(series);
    for (auto& list : outputs) list.reserve(static_cast<std::size_t>(horizon));
  } catch (const std::bad_alloc&) {
    return core::invalid_input("forecast of " + std::to_string(total) + " values cannot be allocated");
  }
  for (const auto& [id, tail] : fit.value_tails) {
    // The pointers refer to keys of the model's own map, which stays untouched during the call.
    // ids, histories and outputs share one index, in id order.
    ids.push_back(&id);
    histories.push_back(tail);
  }
  const WindowSettings& s = model.settings;
  for (std::uint64_t step = 1; step <= horizon; ++step) {
    // Checked once per step; cancelling drops the steps already computed.
    if (cancel::requested()) return core::invalid_input(cancel::kCancelledMessage);
    const auto inputs = kind.pooled ? prepare_pooled_inputs(histories, fit.scaler, s.pooling_size)
                                    : prepare_scaled_inputs(histories, fit.scaler);
    const auto predictions = VL_TRY(as_core(nn::predict_tanh_mlp_batch(model.network, inputs)));
    for (std::size_t i = 0; i < series; ++i) {
      const auto last = fit.timestamp_tails.find(*ids[i]);
      if (last == fit.timestamp_tails.end())
        return core::invalid_input("missing fitted timestamp tail for series '" + *ids[i] + "'");
      // Counted from the last fitted row by the whole step number, not from the previous
      // forecast's timestamp.
      const auto timestamp = VL_TRY(fit.frequency.step_timestamp(last->second.timestamp, step));
      const double value = fit.scaler.inverse(predictions[i]);
      outputs[i].push_back({*ids[i], timestamp, step, std::string(kind.model), value});
      auto& history = histories[i];
      // Slides the window while keeping its length: 1, 2, 3 followed by a forecast of 4 becomes 2,
      // 3, 4. The value goes in unscaled, because the next step scales the histories again.
      history.erase(history.begin());
      history.push_back(value);
    }
  }
  return forecasting::ForecastResult::from_predictions(flatten_series_predictions(std::move(outputs)));
}

}  // namespace venlora::neural
