// Construction, the lane tables of a frame, the augmented frame and the fit
// on it, each lane's bias from what the fitted panel leaves on its rows, and
// the plain forecast with that bias.
#include "neural/forecasting/neural_panel/components/components.hpp"
#include "neural/forecasting/neural_panel/lanes/lane_model.hpp"
#include "neural/forecasting/neural_panel/lanes/lane_rules.hpp"
#include "neural/nn/matrix.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"

namespace venlora::neural::panel {

namespace fc = forecasting;

namespace {

// A generated column in a row: a map node with its name and value.
constexpr std::uint64_t kGeneratedEntryBytes = 128;

// An index past the end reads as 0, so a vector shorter than dim gives zero columns.
double entry_or_zero(const std::vector<double>& v, std::uint64_t j) { return j < v.size() ? v[j] : 0.0; }

}  // namespace

// The config is checked before anything is built from it. The panel must be created before the
// config is moved into lane_config, since the move leaves nothing dependable to read.
NeuralResult<LaneNeuralPanelForecaster> LaneNeuralPanelForecaster::create(NeuralPanelConfig config,
                                                                          std::uint64_t embedding_dim) {
  if (embedding_dim == 0) return neural_error("embedding_dim must be positive");
  VL_CHECK(validate_neural_panel_config(config));
  LaneNeuralPanelForecaster out;
  out.panel = VL_TRY(NeuralPanelForecaster::create(config));
  out.lane_config = std::move(config);
  out.embedding_dim = embedding_dim;
  return out;
}

// Gathers everything the generated columns need, keyed by origin, destination or whole lane id.
// The size check comes first because the augmented frame will hold a map entry per row and column.
core::CoreResult<LaneTables> build_lane_tables(const fc::ForecastFrame& frame, const NeuralPanelConfig& config,
                                               std::uint64_t dim) {
  const auto& rows = frame.rows();
  // There are three embeddings of dim values plus the directional keys, so dim 8 gives 24 columns
  // plus one per key.
  const std::uint64_t columns = memory::saturating_add(memory::saturating_mul(dim, 3), kDirectionalKeys.size());
  if (auto room = nn::check_allocation(memory::saturating_mul(std::max<std::size_t>(rows.size(), 1), columns),
                                       kGeneratedEntryBytes, "lane features");
      !room)
    return core::invalid_input(bare_message(room.error()));
  LaneTables t;
  // The frame keeps each series' rows together, so a run is a series.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // Rows A, A, A, B, B give the runs (0, 3) and (3, 2). Row i always matches itself, so every run
  // has at least one row and the loop advances.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i;
    while (j < rows.size() && rows[j].series_id == rows[i].series_id) ++j;
    runs.emplace_back(i, j - i);
    i = j;
  }
  // Fallback keys are stored for every id, including one that does not parse as a lane.
  for (const auto& run : runs) t.fallback_index[rows[run.first].series_id] = lane_fallback_keys(rows[run.first].series_id);
  t.generated_lane_feature_names = generated_lane_feature_names(dim);
  // A series' mean covers all of its rows, whichever run they sit in.
  std::map<std::string, std::pair<double, std::size_t>> sums;
  for (const auto& row : rows) {
    auto& [sum, n] = sums[row.series_id];
    sum += row.target;
    ++n;
  }
  for (const auto& run : runs) {
    if (cancel::requested()) return core::invalid_input(cancel::kCancelledMessage);
    const std::string& id = rows[run.first].series_id;
    const auto& [sum, n] = sums.at(id);
    // The run's first row was counted in sums, so the entry exists and n is at least 1.
    const double m = sum / static_cast<double>(n);
    // An id that does not parse still gets a lane embedding, but no origin, destination or
    // directional entry. It is not rejected here; augment_lane_frame returns the error.
    const auto parts = parse_lane_id(id);
    if (parts) {
      const std::string o(parts->first), d(parts->second);
      // Lanes sharing an origin share one vector: A:B and A:C compute the entry for A once. The
      // destination and lane tables mix their own constant into the seed, so the three kinds of
      // vector do not start from the same seed.
      if (!t.origin_embeddings.contains(o)) t.origin_embeddings[o] = lane_embedding_vector(o, config.seed, dim);
      if (!t.destination_embeddings.contains(d))
        t.destination_embeddings[d] = lane_embedding_vector(d, config.seed ^ kDestinationStartMix, dim);
    }
    if (!t.lane_embeddings.contains(id)) t.lane_embeddings[id] = lane_embedding_vector(id, config.seed ^ kLaneStartMix, dim);
    if (parts) t.graph_directional_features[id] = lane_directional_features(parts->first, parts->second, m);
  }
  return t;
}

// Copies the frame with the generated columns added to each row. A table entry missing for a lane
// is an error, not a zero column, so the tables must come from a frame that covers the same lanes.
core::CoreResult<fc::ForecastFrame> augment_lane_frame(const fc::ForecastFrame& frame, const LaneTables& t,
                                                       std::uint64_t dim) {
  const auto& rows = frame.rows();
  std::vector<fc::ForecastRow> out;
  out.reserve(rows.size());
  // The generated values of the current lane, built once per run of rows.
  const std::string* current = nullptr;
  std::map<std::string, double> generated;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The test is true on the last row of each block, so a frame shorter than one block never
    // polls for cancellation here.
    if (i % kRowsPerCancelCheck == kRowsPerCancelCheck - 1 && cancel::requested())
      return core::invalid_input(cancel::kCancelledMessage);
    const auto& row = rows[i];
    if (current == nullptr || *current != row.series_id) {
      const auto parts = parse_lane_id(row.series_id);
      if (!parts)
        return core::invalid_input("lane neural panel expects series_id='origin:destination', got '" + row.series_id +
                                   "'");
      const std::string o(parts->first), d(parts->second);
      auto origin = t.origin_embeddings.find(o);
      if (origin == t.origin_embeddings.end()) return core::invalid_input("missing origin embedding for '" + o + "'");
      auto destination = t.destination_embeddings.find(d);
      if (destination == t.destination_embeddings.end())
        return core::invalid_input("missing destination embedding for '" + d + "'");
      auto lane = t.lane_embeddings.find(row.series_id);
      if (lane == t.lane_embeddings.end())
        return core::invalid_input("missing lane embedding for '" + row.series_id + "'");
      auto graph = t.graph_directional_features.find(row.series_id);
      if (graph == t.graph_directional_features.end())
        return core::invalid_input("missing graph directional features for '" + row.series_id + "'");
      generated.clear();
      // Names are consumed by position, so this order must equal the one
      // generated_lane_feature_names produced for the same dim: origin, destination and lane for
      // each j, then the directional keys. With dim 2 the embeddings take names 0 to 5 and the
      // first key takes name 6.
      std::size_t name = 0;
      const auto& names = t.generated_lane_feature_names;
      for (std::uint64_t j = 0; j < dim; ++j) {
        generated.insert_or_assign(names[name++], entry_or_zero(origin->second, j));
        generated.insert_or_assign(names[name++], entry_or_zero(destination->second, j));
        generated.insert_or_assign(names[name++], entry_or_zero(lane->second, j));
      }
      for (auto key : kDirectionalKeys) {
        auto v = graph->second.find(std::string(key));
        generated.insert_or_assign(names[name++], v == graph->second.end() ? 0.0 : v->second);
      }
      current = &row.series_id;
    }
    // The generated values win over a covariate of the same name.
    fc::ForecastRow next{row.series_id, row.timestamp, row.target, generated};
    for (const auto& [name, value] : row.covariates) next.covariates.try_emplace(name, value);
    out.push_back(std::move(next));
  }
  // Building through create lets the new rows pass the frame's own construction, while frequency
  // and metadata carry over from the input.
  return fc::ForecastFrame::create(std::move(out), frame.frequency(), frame.metadata());
}

// Averages target minus fitted value over each lane's rows and passes that mean to lane_bias with
// local_l2. Targets 10 and 12 against fitted values 9 and 10 leave 1 and 2, so the mean is 1.5.
core::CoreResult<std::map<std::string, double>> residual_lane_biases(const NeuralPanelForecaster& panel,
                                                                    double local_l2) {
  const auto fitted = VL_TRY(history_fitted_values(panel));
  std::map<std::string, double> out;
  for (const auto& [id, values] : fitted) {
    // Fitted values and rows are paired by index, so history_fitted_values must return a value for
    // each row in the order of fitted_rows.
    const auto& rows = panel.fitted_rows.at(id);
    double sum = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) sum += rows[i].target - values[i];
    out[id] = lane_bias(rows.empty() ? 0.0 : sum / static_cast<double>(rows.size()), local_l2);
  }
  return out;
}

core::CoreResult<NeuralPanelConfig> lane_panel_config(const NeuralPanelConfig& lane_config,
                                                      const std::vector<std::string>& generated) {
  NeuralPanelConfig c = lane_config;
  // A generated name already configured as a future regressor keeps its configured mode; the
  // others become additive and so enter the sum without the trend factor.
  for (const auto& name : generated) c.future_regressors.try_emplace(name, ComponentMode::Additive);
  // The extended config is checked again because the earlier validation did not see the generated
  // regressors.
  if (auto ok = validate_neural_panel_config(c); !ok) return core::invalid_input(ok.error().message());
  return c;
}

// Fits into a new object and leaves model untouched, taking only its config and embedding size.
// The steps depend on each other: tables feed the augmented frame and the extended config, and the
// biases need the fitted panel.
core::CoreResult<LaneNeuralPanelForecaster> fit_lane_neural_panel_model(const LaneNeuralPanelForecaster& model,
                                                                        const fc::ForecastFrame& frame) {
  LaneNeuralPanelForecaster out;
  // Keeps the config without the generated regressors, so fitting the result again derives them
  // afresh from the new frame.
  out.lane_config = model.lane_config;
  out.embedding_dim = model.embedding_dim;
  out.tables = VL_TRY(build_lane_tables(frame, model.lane_config, model.embedding_dim));
  const auto augmented = VL_TRY(augment_lane_frame(frame, out.tables, model.embedding_dim));
  auto config = VL_TRY(lane_panel_config(model.lane_config, out.tables.generated_lane_feature_names));
  auto fresh = NeuralPanelForecaster::create(std::move(config));
  if (!fresh) return core::invalid_input(fresh.error().message());
  out.panel = VL_TRY(fit_neural_panel_model(*fresh, augmented));
  // Biases come last because they measure what the finished panel leaves unexplained on its own
  // fitted rows.
  out.tables.lane_biases = VL_TRY(residual_lane_biases(out.panel, model.lane_config.local_l2));
  return out;
}

core::CoreResult<fc::ForecastResult> predict_lanes_panel(const LaneNeuralPanelForecaster& m, std::uint64_t horizon) {
  auto panel = predict_with_known_future(m.panel, horizon, nullptr);
  // Panel errors are passed through in_lane_terms before they reach the caller.
  if (!panel) return std::unexpected(in_lane_terms(std::move(panel.error())));
  auto result = std::move(*panel);
  std::vector<fc::ForecastPrediction> out;
  out.reserve(result.predictions.size());
  for (auto& p : result.predictions) {
    p.model = "lane_neural_panel";
    // The bias was averaged from raw targets, so it is added after the panel has converted its
    // forecast to target units: a mean of 52 with bias 1.5 becomes 53.5. Every step of a lane gets
    // the same shift.
    p.mean = lane_bias_for(m.tables.lane_biases, p.series_id) + p.mean;
    out.push_back(std::move(p));
  }
  return fc::ForecastResult::from_predictions(std::move(out));
}

}  // namespace venlora::neural::panel
