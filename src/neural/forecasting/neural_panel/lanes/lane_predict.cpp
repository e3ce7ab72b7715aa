// Forecasts of named lanes through their fallback groups (each member read
// at the dates forecast), the panel's forecasts under known covariates, the
// per-lane quantile document and the metadata with the lane tables.
#include <algorithm>
#include <cmath>
#include <limits>

#include "forecasting/frequency.hpp"
#include "neural/forecasting/neural_panel/components/components.hpp"
#include "neural/forecasting/neural_panel/lanes/lane_model.hpp"
#include "neural/forecasting/neural_panel/lanes/lane_rules.hpp"
#include "support/cancel.hpp"
#include "support/json/write.hpp"

namespace venlora::neural::panel {

namespace fc = forecasting;

namespace {

constexpr char kModelName[] = "lane_neural_panel";

// Gives the index of the first level that counts as the median, so 0.1, 0.5, 0.9 gives 1. With no
// such level, or an empty list, it gives 0, and point_at still checks that index against the step
// it reads.
std::size_t median_position(const std::vector<double>& levels) {
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (is_median_level(levels[i])) return i;
  return 0;
}

// Fallback key → the fitted lanes holding it, ascending: one walk of the
// index answers every key of the call.
using KeyIndex = std::map<std::string, std::vector<const std::string*>, std::less<>>;

// The lists hold pointers to the keys of fallback_index, so an index must not outlive the tables
// or see them change. Walking the ordered map is what makes each list ascending.
KeyIndex index_keys(const LaneTables& t) {
  KeyIndex out;
  for (const auto& [lane, keys] : t.fallback_index)
    for (const auto& key : keys) {
      auto& list = out[key];
      // The pointers of one lane arrive together, so comparing with the last entry is enough to
      // keep a lane that repeats a key from being counted twice in the mean.
      if (list.empty() || list.back() != &lane) list.push_back(&lane);
    }
  return out;
}

// Tries the keys from the narrowest to "global" and stops at the first one held by a fitted lane;
// groups are never merged. If A:C and D:B are fitted and A:B is asked for, the pair key finds
// nothing, origin_parent:A finds A:C, and D:B is not used.
core::CoreResult<std::vector<std::string>> resolve(const KeyIndex& index, const std::string& id) {
  for (const auto& key : lane_fallback_keys(id))
    if (auto it = index.find(key); it != index.end() && !it->second.empty()) {
      std::vector<std::string> out;
      out.reserve(it->second.size());
      for (const auto* lane : it->second) out.push_back(*lane);
      return out;
    }
  return core::invalid_input("no fallback forecast available for lane '" + id + "'");
}

// The two parts are keyed differently: a lane named twice has one entry in values but two in
// members, so look up values by identifier and members by the position in the request.
struct LaneTensors {
  QuantileForecast values;                         // by distinct lane
  std::vector<std::vector<std::string>> members;   // by requested position
};

// How many steps before the group's latest last row each member's history
// ends (the nearest whole step off the frequency's grid); members without a
// last row count as ending with the latest.
std::vector<std::uint64_t> member_shifts(const LaneNeuralPanelForecaster& m, const std::vector<std::string>& members) {
  std::vector<const fc::Timestamp*> ends(members.size(), nullptr);
  const fc::Timestamp* latest = nullptr;
  for (std::size_t k = 0; k < members.size(); ++k)
    if (auto it = m.panel.last_rows.find(members[k]); it != m.panel.last_rows.end()) {
      ends[k] = &it->second.timestamp;
      if (!latest || *ends[k] > *latest) latest = ends[k];
    }
  std::vector<std::uint64_t> out(members.size(), 0);
  // Without a last row or a frequency there is nothing to measure, so each member keeps shift 0.
  if (!latest || !m.panel.frequency) return out;
  for (std::size_t k = 0; k < members.size(); ++k)
    if (ends[k]) {
      // steps_between can return a fraction for a date off the grid, while a shift is used as an
      // index. The cap is applied before the cast, because converting a double too large for the
      // integer type is undefined.
      const double steps = std::round(steps_between(*m.panel.frequency, *ends[k], *latest));
      out[k] = steps < static_cast<double>(kLargestPanelHorizon) ? static_cast<std::uint64_t>(steps)
                                                                 : kLargestPanelHorizon;
    }
  return out;
}

// Shared by the point and quantile forecasts of named lanes. It forecasts the panel once, resolves
// each lane's members and their shifts, forecasts again further out if a member ended early, then
// averages the members level by level and adds the requested lane's bias.
core::CoreResult<LaneTensors> lane_forecast_tensors(const LaneNeuralPanelForecaster& m, std::uint64_t horizon,
                                                    const std::vector<std::string>& ids) {
  if (horizon == 0) return core::invalid_input("forecast horizon must be positive");
  if (ids.empty()) return core::invalid_input("series_ids must contain at least one lane");
  // This first run also turns down an unfitted panel and shows which series have a forecast; it is
  // the only run when no member is shifted.
  auto first = forecast_quantiles(m.panel, horizon, nullptr);
  if (!first) return std::unexpected(in_lane_terms(std::move(first.error())));
  auto fitted = std::move(*first);
  const KeyIndex index = index_keys(m.tables);
  LaneTensors out;
  out.members.reserve(ids.size());
  std::vector<std::vector<std::uint64_t>> shifts;
  shifts.reserve(ids.size());
  std::uint64_t furthest = 0;
  for (const auto& id : ids) {
    if (cancel::requested()) return core::invalid_input(cancel::kCancelledMessage);
    auto members = VL_TRY(resolve(index, id));
    // Checked here because the averaging below looks members up with at(), which throws on a
    // missing key instead of returning an error.
    for (const auto& member : members)
      if (!fitted.contains(member))
        return core::invalid_input("missing fitted forecast tensor for fallback lane '" + member + "'");
    shifts.push_back(member_shifts(m, members));
    for (auto k : shifts.back()) furthest = std::max(furthest, k);
    out.members.push_back(std::move(members));
  }
  // A member that ended k steps before its group's latest is forecast k
  // steps further, so that every member is read at the dates forecast.
  if (furthest > 0) {
    // Written as a subtraction so that the sum cannot wrap. The forecast above has already been
    // accepted for this horizon, which keeps the right side from going below zero.
    if (furthest > kLargestPanelHorizon - horizon) return core::invalid_input("forecast horizon is too large");
    // One longer forecast serves all the lanes: with horizon 4 and shifts 0 and 3 it covers 7
    // steps, and each member then reads its own window of 4.
    fitted = VL_TRY(forecast_quantiles(m.panel, horizon + furthest, nullptr));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& id = ids[i];
    const auto& members = out.members[i];
    std::vector<const std::vector<std::vector<double>>*> tensors;
    tensors.reserve(members.size());
    for (const auto& member : members) tensors.push_back(&fitted.at(member));
    const auto& shift = shifts[i];
    const double n = static_cast<double>(members.size());
    // The bias belongs to the requested lane, not to its members. It is added to every level
    // alike, so it moves the forecast without widening or narrowing the quantile range.
    const double bias = lane_bias_for(m.tables.lane_biases, id);
    std::vector<std::vector<double>> steps(static_cast<std::size_t>(horizon));
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const std::size_t first = s + shift.front();
      // The first member sets how many levels a step has. If its tensor ends too early the step
      // stays empty, which point_at reports as a missing median.
      const std::size_t count = first < tensors.front()->size() ? (*tensors.front())[first].size() : 0;
      steps[s].resize(count);
      for (std::size_t j = 0; j < count; ++j) {
        // Negative zero is the exact neutral start of a floating-point sum: a group of -0.0 values
        // keeps its sign, which a start of 0.0 would lose.
        double sum = -0.0;
        for (std::size_t k = 0; k < tensors.size(); ++k) {
          const auto& t = *tensors[k];
          // For daily data with members ending on the 10th and the 7th, the shifts are 0 and 3.
          // Output step 0 is the 11th, read at index 0 of the first member and index 3 of the
          // second.
          const std::size_t at = s + shift[k];
          if (at >= t.size() || j >= t[at].size())
            return core::invalid_input("fitted forecast tensor of lane '" + members[k] + "' is shorter than the horizon");
          sum += t[at][j];
        }
        // Members at 10 and 14 with a bias of 0.5 give 24 / 2 + 0.5 = 12.5.
        steps[s][j] = sum / n + bias;
      }
    }
    out.values.insert_or_assign(id, std::move(steps));
  }
  return out;
}

// Turns one step into a dated point forecast, k steps of the frequency after the anchor, with k
// counted from 1. It dereferences the panel's frequency unchecked, so a caller must first make
// sure that there is one, as both callers here do.
core::CoreResult<fc::ForecastPrediction> point_at(const LaneNeuralPanelForecaster& m, const std::string& id,
                                                  const fc::Timestamp& anchor, std::uint64_t k,
                                                  const std::vector<double>& step, std::size_t median) {
  const auto ts = VL_TRY(m.panel.frequency->step_timestamp(anchor, k));
  if (median >= step.size())
    return core::invalid_input("forecast step of lane '" + id + "' holds no median value");
  return fc::ForecastPrediction{id, ts, k, kModelName, step[median]};
}

json::Value embeddings(const std::map<std::string, std::vector<double>>& table) {
  json::Value o = json::Value::object();
  for (const auto& [key, v] : table) o.set(key, number_array(v));
  return o;
}

}  // namespace

core::CoreError in_lane_terms(core::CoreError error) {
  // The match is on the exact message text, so the panel must keep returning kPanelNotFitted word
  // for word for the refusal to be renamed.
  if (const auto* e = std::get_if<core::InvalidInput>(&error.value); e && e->message == kPanelNotFitted)
    return core::CoreError::invalid_input(kLaneNotFitted);
  return error;
}

// Writes the panel's own quantiles for its fitted series, with no lane bias and no fallback group,
// so the numbers can differ from those of quantiles_json_for_lanes for the same lane.
core::CoreResult<std::string> lane_quantiles_json(const LaneNeuralPanelForecaster& m, std::uint64_t horizon) {
  auto out = quantiles_json(m.panel, horizon);
  if (!out) return std::unexpected(in_lane_terms(std::move(out.error())));
  return out;
}

core::CoreResult<std::string> lane_components_to_json(const LaneNeuralPanelForecaster& m, std::uint64_t horizon,
                                                      const KnownFutureCovariates* known) {
  auto out = components_to_json(m.panel, horizon, known);
  if (!out) return std::unexpected(in_lane_terms(std::move(out.error())));
  return out;
}

core::CoreResult<std::string> lane_history_components_to_json(const LaneNeuralPanelForecaster& m) {
  auto out = history_components_to_json(m.panel);
  if (!out) return std::unexpected(in_lane_terms(std::move(out.error())));
  return out;
}

core::CoreResult<std::vector<std::string>> resolve_fallback_lanes(const LaneNeuralPanelForecaster& m,
                                                                  const std::string& id) {
  // Builds a fresh index for this single answer; lane_forecast_tensors builds one and reuses it
  // for the whole request.
  return resolve(index_keys(m.tables), id);
}

core::CoreResult<fc::ForecastResult> predict_for_lanes(const LaneNeuralPanelForecaster& m, std::uint64_t horizon,
                                                       const std::vector<std::string>& ids) {
  // A missing frequency is taken as the sign of an unfitted model. Testing it first gives this
  // message precedence over those for a zero horizon or an empty list.
  if (!m.panel.frequency) return core::invalid_input("LaneNeuralPanelForecaster must be fit before predict_for_lanes");
  const auto tensors = VL_TRY(lane_forecast_tensors(m, horizon, ids));
  // The position is used to index each step, so the panel has to produce its values in the order
  // of these levels.
  const std::size_t median = median_position(m.lane_config.quantiles);
  std::vector<fc::ForecastPrediction> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& id = ids[i];
    // The anchor is the fallback group's latest last row, not the lane's own.
    std::optional<fc::Timestamp> anchor;
    // This must pick the same latest row that member_shifts measured from; otherwise the dates
    // written here would not match the steps that were averaged.
    for (const auto& member : tensors.members[i])
      if (auto it = m.panel.last_rows.find(member); it != m.panel.last_rows.end())
        if (!anchor || it->second.timestamp > *anchor) anchor = it->second.timestamp;
    if (!anchor) return core::invalid_input("no fitted timestamp tail available for fallback lane '" + id + "'");
    const auto& steps = tensors.values.at(id);
    for (std::size_t k = 1; k <= steps.size(); ++k) out.push_back(VL_TRY(point_at(m, id, *anchor, k, steps[k - 1], median)));
  }
  return fc::ForecastResult::from_predictions(std::move(out));
}

// Each series is dated from its own last row, since no members are averaged and no shift applies.
// The frequency test comes before the panel is called, so the refusal already names the lane
// forecaster.
core::CoreResult<fc::ForecastResult> predict_lanes_with_known_future(const LaneNeuralPanelForecaster& m,
                                                                     std::uint64_t horizon,
                                                                     const KnownFutureCovariates& known) {
  if (horizon == 0) return core::invalid_input("forecast horizon must be positive");
  if (!m.panel.frequency) return core::invalid_input(kLaneNotFitted);
  const auto tensors = VL_TRY(forecast_quantiles(m.panel, horizon, &known));
  const std::size_t median = median_position(m.lane_config.quantiles);
  std::vector<fc::ForecastPrediction> out;
  for (const auto& [id, steps] : tensors) {
    auto last = m.panel.last_rows.find(id);
    if (last == m.panel.last_rows.end())
      return core::invalid_input("missing fitted timestamp tail for series '" + id + "'");
    for (std::size_t k = 1; k <= steps.size(); ++k)
      out.push_back(VL_TRY(point_at(m, id, last->second.timestamp, k, steps[k - 1], median)));
  }
  return fc::ForecastResult::from_predictions(std::move(out));
}

core::CoreResult<std::string> quantiles_json_for_lanes(const LaneNeuralPanelForecaster& m, std::uint64_t horizon,
                                                       const std::vector<std::string>& ids) {
  const auto tensors = VL_TRY(lane_forecast_tensors(m, horizon, ids));
  json::Value series = json::Value::object();
  // Iterates over the map, so the lanes come out in ascending order of identifier and not in the
  // order requested.
  for (const auto& [id, steps] : tensors.values) {
    json::Value list = json::Value::array();
    for (const auto& step : steps) list.push(number_array(step));
    series.set(id, std::move(list));
  }
  json::Value doc = json::Value::object();
  doc.set("quantile_levels", number_array(m.lane_config.quantiles));
  doc.set("series", std::move(series));
  return json::write_pretty(doc);
}

// Makes no check for a fit and writes the tables as they stand. The panel's own document is built
// by metadata_json and gains a single member, so its "model" entry still reads "neural_panel".
json::Value lane_metadata_json(const LaneNeuralPanelForecaster& m) {
  const LaneTables& t = m.tables;
  json::Value lane = json::Value::object();
  lane.set("destination_embeddings", embeddings(t.destination_embeddings));
  lane.set("embedding_dim", m.embedding_dim);
  json::Value fallback = json::Value::object();
  for (const auto& [id, keys] : t.fallback_index) fallback.set(id, text_array(keys));
  lane.set("fallback_index", std::move(fallback));
  lane.set("generated_lane_feature_names", text_array(t.generated_lane_feature_names));
  json::Value graph = json::Value::object();
  for (const auto& [id, features] : t.graph_directional_features) {
    json::Value f = json::Value::object();
    for (const auto& [key, v] : features) f.set(key, v);
    graph.set(id, std::move(f));
  }
  lane.set("graph_directional_features", std::move(graph));
  json::Value keys = json::Value::array();
  // Kept as an array in the order of kDirectionalKeys, whereas the per-lane feature objects above
  // are keyed by name.
  for (auto key : kDirectionalKeys) keys.push(key);
  lane.set("graph_features", std::move(keys));
  json::Value biases = json::Value::object();
  for (const auto& [id, b] : t.lane_biases) biases.set(id, b);
  lane.set("lane_biases", std::move(biases));
  lane.set("lane_embeddings", embeddings(t.lane_embeddings));
  lane.set("origin_embeddings", embeddings(t.origin_embeddings));
  lane.set("static_covariates", text_array(t.generated_lane_feature_names));
  json::Value doc = metadata_json(m.panel);
  doc.set("lane_config", std::move(lane));
  return doc;
}

}  // namespace venlora::neural::panel
