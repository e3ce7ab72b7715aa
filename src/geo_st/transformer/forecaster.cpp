#include "geo_st/transformer/forecaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "accelerator/training/scalar_graph.hpp"
#include "geo_st/records/non_finite.hpp"
#include "geo_st/rows/forecast_guard.hpp"
#include "geo_st/rows/target_scale.hpp"
#include "geo_st/transformer/checkpoint.hpp"
#include "geo_st/transformer/fingerprints.hpp"
#include "geo_st/transformer/lsttn/lsttn.hpp"
#include "geo_st/transformer/shards/round.hpp"
#include "geo_st/transformer/tape/forward.hpp"
#include "geo_st/transformer/training/divergence.hpp"
#include "geo_st/transformer/training/division.hpp"
#include "geo_st/transformer/training/training.hpp"
#include "geo_st/transformer/training/windows.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"

namespace venlora::geo_st {

namespace {

using Profile = PaperGraphTransformerProfile;

constexpr const char* kInvalidConfig = "invalid paper graph transformer configuration";
// The parameter vector and one pass's tape stay below these sizes; beyond
// them a fit is refused before anything is allocated.
constexpr std::uint64_t kMaxParameters = std::uint64_t{1} << 28;
constexpr double kMaxPassNodes = static_cast<double>(std::uint64_t{1} << 28);

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool valid_graph_transformer_config(const PaperGraphTransformerConfig& c) {
  if (c.lookback < 2 || c.hidden_size == 0 || c.attention_heads == 0 || c.attention_heads > c.hidden_size) return false;
  if (c.hidden_size % c.attention_heads != 0) return false;
  if (c.graph_order == 0 || c.experts == 0 || c.periodicity == 0 || c.recent_window == 0) return false;
  if (c.profile == Profile::LongShortFusion && c.recent_window > c.lookback) return false;
  if (c.epochs == 0) return false;
  if (!std::isfinite(c.learning_rate) || !(c.learning_rate > 0.0)) return false;
  if (!std::isfinite(c.weight_decay) || c.weight_decay < 0.0) return false;
  if (c.batch_size < 1 || c.batch_size > 32) return false;
  // The node-independent part of the layout must fit, in 32-bit parameter
  // indices as the tape stores them.
  const auto layout = checked_parameter_layout(
      {1, c.hidden_size, 1, c.experts, c.graph_order, c.periodicity, c.lookback});
  return layout.has_value() && layout->total() < (std::uint64_t{1} << 32);
}

GeoStResult<PaperGraphTransformerForecaster> PaperGraphTransformerForecaster::create(
    PaperGraphTransformerConfig config) {
  if (!valid_graph_transformer_config(config)) return invalid_frame(kInvalidConfig);
  PaperGraphTransformerForecaster model;
  model.config = std::move(config);
  return model;
}

GeoStResult<Rows> rollout_forecast(const TrainableGraphTransformerState& state, PaperGraphTransformerProfile profile,
                                   std::span<const std::vector<double>> window, const CsrAdjacency& graph,
                                   std::uint64_t origin, const ComputeBackendSelection& backend,
                                   std::optional<std::span<const std::vector<double>>> time_features) {
  const bool lsttn = profile == Profile::LongShortFusion;
  const bool device = lsttn && backend.selected != "cpu";
  std::optional<PatchRepresentations> patches;
  if (lsttn) patches = VL_TRY(encode_frozen_mst_patches(state, window, &backend));
  ForwardPassInputs inputs;
  inputs.profile = profile;
  inputs.window_rows = window;
  inputs.graph = &graph;
  inputs.origin = origin;
  if (lsttn) {
    inputs.frozen_patch_cache = &*patches;
    inputs.time_of_day = time_features;
  }
  inputs.structure_only = device;
  const ForwardPassOutput pass = record_forward_pass(state, inputs);
  Rows rows(state.horizons, std::vector<double>(state.nodes, 0.0));
  if (device) {
    VL_TRY(check_scalar_graph_size(pass.tape.size(), state.parameters.size()));
    const ScalarGraphExport g = pass.tape.export_scalar_graph();
    auto values = accelerator::run_scalar_graph(backend, g.values, g.opcodes, g.left, g.right);
    if (!values) return std::unexpected(GeoStError::from_accelerator_error(values.error()));
    for (std::uint64_t h = 0; h < state.horizons; ++h)
      for (std::uint64_t n = 0; n < state.nodes; ++n)
        rows[h][n] = static_cast<double>((*values)[pass.predictions[n][h]]);
    return rows;
  }
  for (std::uint64_t h = 0; h < state.horizons; ++h)
    for (std::uint64_t n = 0; n < state.nodes; ++n) rows[h][n] = pass.tape.value(pass.predictions[n][h]);
  return rows;
}

std::optional<std::string> lsttn_patch_geometry_error(std::uint64_t lookback, std::uint64_t periodicity,
                                                      std::string_view frequency) {
  const std::uint64_t width = patch_length(periodicity);
  const std::uint64_t patches = lookback / width, remainder = lookback % width;
  const std::uint64_t periods = std::max<std::uint64_t>(periodicity / width, 1);
  const std::uint64_t lag = ascii_equal_ignoring_case(frequency, "weekly") ? periods : 7 * periods;
  if (patches > lag && remainder == 0) return std::nullopt;
  return "LSTTN lookback must contain complete patches and exceed its seasonal lag: lookback=" +
         std::to_string(lookback) + ", patch_width=" + std::to_string(width) +
         ", seasonal_lag_patches=" + std::to_string(lag);
}

GeoStStatus PaperGraphTransformerForecaster::fit(const GraphTemporalFrame& frame,
                                                 const std::optional<std::string>& checkpoint_path,
                                                 bool* record_replaced, const ShardRunInputs* shard) {
  GraphTransformerFitHooks hooks;
  hooks.progress = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
  };
  return fit(frame, checkpoint_path, record_replaced, hooks, shard);
}

GeoStStatus PaperGraphTransformerForecaster::fit(const GraphTemporalFrame& frame,
                                                 const std::optional<std::string>& checkpoint_path,
                                                 bool* record_replaced, const GraphTransformerFitHooks& hooks,
                                                 const ShardRunInputs* shard) {
  if (record_replaced) *record_replaced = false;
  const ShardRunInputs plain;
  const ShardRunInputs& run = shard ? *shard : plain;
  const PaperGraphTransformerConfig& c = config;
  const bool lsttn = c.profile == Profile::LongShortFusion;
  VL_TRY(frame.validate());
  // Before anything is trained or written: with no observed cell every
  // target would be left out and the fit would learn nothing.
  VL_TRY(check_some_target_active(frame, LearnedCells::Observed));
  if (lsttn)
    if (auto refused = lsttn_patch_geometry_error(c.lookback, c.periodicity, frame.frequency))
      return invalid_frame(std::move(*refused));
  const std::uint64_t T = frame.target.size(), N = frame.node_ids.size(), H = frame.horizon, L = c.lookback;
  if (T <= L + H) return invalid_frame("target length must exceed lookback plus horizon");
  if (H == 0) return invalid_frame("model horizon must be positive");

  // Normalisation: a shard's shared or given pair, else over the observed
  // cells.
  const auto given = VL_TRY(shard_run_normalization(run));
  auto observed = [&](std::size_t t, std::size_t n) { return frame.is_observed(t, n); };
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t n = 0; n < N; ++n)
      if (observed(t, n)) {
        sum += frame.target[t][n];
        ++count;
      }
  double mean = 0.0, scale = 1.0;
  if (given) {
    std::tie(mean, scale) = *given;
  } else if (count > 0) {
    mean = sum / static_cast<double>(count);
    double squares = 0.0;
    for (std::size_t t = 0; t < T; ++t)
      for (std::size_t n = 0; n < N; ++n)
        if (observed(t, n)) squares += (frame.target[t][n] - mean) * (frame.target[t][n] - mean);
    scale = floored_target_scale(std::sqrt(squares / static_cast<double>(count)), mean);
  }
  const double zero = -mean / scale;
  Rows history(T, std::vector<double>(N, zero));
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t n = 0; n < N; ++n)
      if (observed(t, n)) history[t][n] = (frame.target[t][n] - mean) / scale;
  Rows owned = history;
  if (frame.owner_mask)
    for (std::size_t n = 0; n < N; ++n)
      if (!(*frame.owner_mask)[n])
        for (auto& row : owned) row[n] = zero;

  // Covariate roles are kept aside and stored with the record, so a failed
  // fit leaves the previous roles with the previous state.
  std::optional<Rows> time_of_day;
  if (frame.covariates) {
    const auto& roles = frame.covariate_roles;
    const auto found = roles ? std::find(roles->begin(), roles->end(), "time_of_day") : std::vector<std::string>::const_iterator{};
    if (!roles || roles->empty() || found == roles->end())
      return invalid_frame(
          "LSTTN covariates require a declared 'time_of_day' role; positional channel 0 is no longer supported");
    const auto channel = static_cast<std::size_t>(found - roles->begin());
    time_of_day.emplace(T, std::vector<double>(N, 0.0));
    for (std::size_t t = 0; t < T; ++t)
      for (std::size_t n = 0; n < N; ++n) {
        const auto& cell = (*frame.covariates)[t][n];
        (*time_of_day)[t][n] = channel < cell.size() ? cell[channel] : 0.0;
      }
  }
  const CsrAdjacency graph = frame.adjacency.row_normalized();
  if (run.phase != LsttnShardPhase::Both && !run.identity)
    return invalid_frame("shared LSTTN shard training requires an explicit backbone/shard identity");
  const ComputeBackendSelection backend = training_backend(c.backend, run.phase);

  const auto layout = checked_parameter_layout({N, c.hidden_size, H, c.experts, c.graph_order, c.periodicity, L});
  if (!layout || layout->total() > kMaxParameters) return invalid_frame(kInvalidConfig);
  // The run's identity, and the state it starts from: a checkpoint of this
  // very run when the path names one, else the shard's warm start, else the
  // caller's, else a fresh state.
  const PlainRunIdentity identity = VL_TRY(shard_run_identity(frame, c, mean, scale, run));
  std::optional<LsttnTrainingCheckpoint> resumed;
  if (checkpoint_path) {
    // Only a file is a checkpoint: anything else at the path (a folder) is
    // left to the first checkpoint write, which refuses to replace it.
    std::error_code ec;
    if (std::filesystem::is_regular_file(*checkpoint_path, ec))
      resumed = VL_TRY(read_lsttn_checkpoint(*checkpoint_path, identity.fingerprints));
  }
  const bool fresh = !resumed && !run.warm_start && !hooks.start_state;
  TrainableGraphTransformerState state =
      resumed             ? std::move(resumed->state)
      : run.warm_start    ? *run.warm_start
      : hooks.start_state ? *hooks.start_state
                          : TrainableGraphTransformerState::initialize(N, c.hidden_size, c.attention_heads,
                                                                       c.periodicity, c.recent_window, L, H, c.experts,
                                                                       c.graph_order);
  if (fresh && lsttn) {
    scale_lsttn_supervised_draws(state);
    state.linear_fusion_output = true;
  }
  VL_TRY(check_starting_state(state, c, N, H, identity.fingerprints));
  state.architecture_fingerprint = identity.fingerprints.architecture;
  state.backbone_fingerprint = identity.fingerprints.backbone;
  state.shard_data_fingerprint = identity.fingerprints.shard_data;
  state.warm_start_policy_fingerprint = run.identity ? warm_start_policy_fingerprint(*run.identity) : 0;
  // A checkpoint of this run already holds what the shared state gave it.
  if (!resumed && run.shared) VL_TRY(apply_shared_state(state, *run.shared));
  state.shard_phase_active = run.phase != LsttnShardPhase::Both;
  state.shared_segments_frozen = run.phase == LsttnShardPhase::LocalAdaptation;
  std::uint64_t pretraining_completed = resumed ? resumed->pretraining_completed : hooks.pretraining_completed;
  std::uint64_t supervised_batches_completed =
      resumed ? resumed->supervised_batches_completed : hooks.supervised_batches_completed;
  if (estimated_pass_nodes(state, c.profile, L, graph.edge_count()) > kMaxPassNodes ||
      (lsttn && estimated_pretraining_nodes(state, L, backend) > kMaxPassNodes))
    return invalid_frame("graph transformer pass exceeds the activation tape size limit");
  state.target_scale = scale;
  state.normalized_zero = zero;
  state.periodic_short_lag = ascii_equal_ignoring_case(frame.frequency, "weekly") ? 1 : 0;

  std::optional<std::vector<std::uint64_t>> division;
  if (c.profile == Profile::SpatialShiftGraphonMoE)
    division = VL_TRY(spatial_shift_graph_division(history, T, c.periodicity, c.experts));

  const std::uint64_t origins = T - L - H + 1;
  std::uint64_t cache_values = 0;
  if (lsttn) {
    LsttnScheduleInputs in;
    in.lookback = L;
    in.epochs = c.epochs;
    in.batch_size = c.batch_size;
    in.hidden_size = c.hidden_size;
    in.learning_rate = c.learning_rate;
    in.weight_decay = c.weight_decay;
    in.history = &history;
    in.owned = &owned;
    in.time_of_day = time_of_day ? &*time_of_day : nullptr;
    in.graph = &graph;
    in.frame = &frame;
    in.backend = &backend;
    // The shard phase picks the stages: pretraining alone, the batched
    // schedule alone, or it with the shared segments frozen.
    in.pretrain = run.phase == LsttnShardPhase::Both || run.phase == LsttnShardPhase::Pretrain;
    in.supervise = run.phase != LsttnShardPhase::Pretrain;
    in.local_adaptation = run.phase == LsttnShardPhase::LocalAdaptation;
    in.pretraining_completed = pretraining_completed;
    in.supervised_batches_completed = supervised_batches_completed;
    // After every pretraining step and batch: the run's checkpoint, not yet
    // complete, and the caller's own hook.
    LsttnScheduleHooks schedule_hooks{hooks.progress, nullptr};
    if (checkpoint_path || hooks.checkpoint)
      schedule_hooks.checkpoint = [&](const TrainableGraphTransformerState& now, std::uint64_t pre,
                                      std::uint64_t sup) -> GeoStStatus {
        if (checkpoint_path) {
          LsttnTrainingCheckpoint step;
          step.architecture_fingerprint = identity.fingerprints.architecture;
          step.backbone_fingerprint = identity.fingerprints.backbone;
          step.shard_data_fingerprint = identity.fingerprints.shard_data;
          step.epoch_fingerprint = identity.fingerprints.epoch;
          step.config_json = identity.config_json;
          step.state = now;
          step.pretraining_completed = pre;
          step.supervised_batches_completed = sup;
          step.complete = false;
          VL_TRY(write_lsttn_checkpoint(*checkpoint_path, step));
        }
        if (hooks.checkpoint) return hooks.checkpoint(now, pre, sup);
        return {};
      };
    const LsttnScheduleResult done = VL_TRY(run_lsttn_schedule(state, in, schedule_hooks));
    cache_values = done.frozen_cache_values;
    pretraining_completed = done.pretraining_completed;
    supervised_batches_completed = done.supervised_batches_completed;
  }
  Rows targets(H, std::vector<double>(N, 0.0));
  // The per-origin profiles learn each cell's change from its node's last
  // observed value, and only on the cells the frame observes and owns; with
  // every cell counted these are the history and every entry. Their windows
  // read an unobserved cell as that same base.
  const bool left_out = !lsttn && frame_leaves_targets_out(frame);
  const Rows base = left_out ? last_observed_rows(frame, history) : Rows{};
  const Rows& from = left_out ? base : history;
  MaskRows valid;
  if (left_out) valid.assign(H, std::vector<bool>(N, true));
  // The per-origin profiles have no pretraining: that phase trains nothing.
  const std::uint64_t epochs = run.phase == LsttnShardPhase::Pretrain || lsttn ? 0 : c.epochs;
  for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
    for (std::uint64_t s = 0; s < origins; ++s) {
      if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      for (std::uint64_t h = 0; h < H; ++h)
        for (std::uint64_t n = 0; n < N; ++n) {
          targets[h][n] = owned[s + L + h][n] - from[s + L - 1][n];
          if (left_out) valid[h][n] = per_origin_target_valid(frame, s + L + h, n);
        }
      SupervisedOriginStep step{c.profile,
                                std::span<const std::vector<double>>(from).subspan(s, L),
                                &graph,
                                targets,
                                std::nullopt,
                                c.learning_rate,
                                c.weight_decay,
                                s,
                                &backend,
                                left_out ? &valid : nullptr};
      if (!division || division->empty()) {
        VL_TRY(supervised_origin_step(state, step));
        continue;
      }
      step.learning_rate = c.learning_rate * 0.5;
      VL_TRY(supervised_origin_step(state, step));
      step.masked_expert = (*division)[(s + L) % division->size()];
      VL_TRY(supervised_origin_step(state, step));
    }
  }
  if (!all_finite(state.parameters) || !all_finite(state.first_moment) || !all_finite(state.second_moment))
    return invalid_frame("graph transformer training produced non-finite parameters");
  state.unobserved_history_cells = lsttn ? std::nullopt : unobserved_history_cells(frame);
  // A per-origin fit that trained is kept only when it fits its own history.
  if (epochs > 0) VL_TRY(refuse_diverged_per_origin_fit(state, c.profile, from, history, graph, frame, L, backend));

  trainable_state = std::move(state);
  node_ids = frame.node_ids;
  frequency = frame.frequency;
  horizon = H;
  adjacency = graph;
  this->history = std::move(history);
  history_time_features = std::move(time_of_day);
  covariate_roles = frame.covariate_roles;
  owner_mask = frame.owner_mask ? *frame.owner_mask : std::vector<bool>(N, true);
  last_observed.reset();
  if (left_out) {
    const std::vector<double>& last = base[T - 1];
    if (last != this->history.back()) last_observed = last;
  }
  fit_frozen_patch_cache_bytes = memory::saturating_product({cache_values, 4});
  fit_activation_tape_bytes = memory::saturating_product({c.batch_size, L, N, c.hidden_size, 16});
  target_mean = mean;
  target_scale = scale;
  if (record_replaced) *record_replaced = true;
  if (!checkpoint_path) return {};
  LsttnTrainingCheckpoint done;
  done.architecture_fingerprint = identity.fingerprints.architecture;
  done.backbone_fingerprint = identity.fingerprints.backbone;
  done.shard_data_fingerprint = identity.fingerprints.shard_data;
  done.epoch_fingerprint = identity.fingerprints.epoch;
  done.config_json = identity.config_json;
  done.state = *trainable_state;
  done.pretraining_completed = pretraining_completed;
  done.supervised_batches_completed = supervised_batches_completed;
  done.complete = true;
  return write_lsttn_checkpoint(*checkpoint_path, done);
}

GeoStResult<Rows> PaperGraphTransformerForecaster::predict(std::uint64_t rows) const {
  if (rows == 0) return invalid_frame("prediction horizon must be positive");
  if (!is_fitted()) return std::unexpected(GeoStError::not_fit());
  // A pass that yields no row would never finish the forecast.
  if (horizon == 0 || trainable_state->horizons == 0) return invalid_frame("model horizon must be positive");
  if (memory::saturating_product({rows, node_ids.size() + 1}) > kMaxParameters)
    return invalid_frame("prediction horizon is too large");
  const std::uint64_t L = config.lookback;
  Rows working = VL_TRY(model_window_rows(history, *trainable_state, config.profile));
  std::optional<Rows> features = history_time_features;
  const ForecastStepGuard guard(history);
  std::vector<double> in_units;
  Rows out;
  out.reserve(std::min<std::uint64_t>(rows, std::uint64_t{1} << 20));
  while (out.size() < rows) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    const std::uint64_t s = working.size() - L;
    std::optional<std::span<const std::vector<double>>> time;
    if (features) time = std::span<const std::vector<double>>(*features).subspan(s, L);
    const Rows pass = VL_TRY(rollout_forecast(*trainable_state, config.profile,
                                              std::span<const std::vector<double>>(working).subspan(s, L), *adjacency,
                                              s, config.backend, time));
    // The first pass adds its changes to each node's last observed value.
    const std::vector<double> last = out.empty() && last_observed ? *last_observed : working.back();
    const std::uint64_t take = std::min<std::uint64_t>({rows - out.size(), horizon, pass.size()});
    if (take == 0) return invalid_frame("model horizon must be positive");
    for (std::uint64_t k = 0; k < take; ++k) {
      std::vector<double> row = pass[k];
      if (config.profile != Profile::LongShortFusion)
        for (std::size_t i = 0; i < std::min(last.size(), row.size()); ++i) row[i] += last[i];
      in_units.resize(row.size());
      for (std::size_t i = 0; i < row.size(); ++i) in_units[i] = row[i] * target_scale + target_mean;
      VL_TRY(guard.check("PaperGraphTransformerForecaster", out.size() + 1, row, in_units));
      out.push_back(row);
      working.push_back(std::move(row));
      if (features) {
        std::vector<double> next = features->back();
        for (double& x : next) {
          double r = std::fmod(x + 1.0 / static_cast<double>(config.periodicity), 1.0);
          if (r < 0.0) r += 1.0;
          x = r;
        }
        features->push_back(std::move(next));
      }
    }
  }
  for (auto& row : out)
    for (double& v : row) v = v * target_scale + target_mean;
  return out;
}

GeoStResult<Rows> PaperGraphTransformerForecaster::predict_owned(std::uint64_t rows) const {
  Rows all = VL_TRY(predict(rows));
  if (owner_mask.size() != node_ids.size())
    return invalid_frame("artifact is missing the required owner mask; refit this model");
  for (auto& row : all) {
    std::vector<double> kept;
    for (std::size_t i = 0; i < row.size() && i < owner_mask.size(); ++i)
      if (owner_mask[i]) kept.push_back(row[i]);
    row = std::move(kept);
  }
  return all;
}

GeoStResult<double> PaperGraphTransformerForecaster::score(const Rows& actual) const {
  if (actual.empty()) return invalid_frame("actual horizon cannot be empty");
  const Rows forecast = VL_TRY(predict(actual.size()));
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < actual.size(); ++k) {
    if (forecast[k].size() != actual[k].size())
      return invalid_frame("prediction and actual rows must have the same width");
    for (std::size_t i = 0; i < actual[k].size(); ++i) {
      const double d = forecast[k][i] - actual[k][i];
      sum += d * d;
      ++count;
    }
  }
  return std::sqrt(sum / static_cast<double>(count));
}

GeoStResult<std::pair<std::uint64_t, Rows>> PaperGraphTransformerForecaster::historical_fits() const {
  if (!is_fitted()) return std::unexpected(GeoStError::not_fit());
  const std::uint64_t L = config.lookback;
  if (L >= history.size()) return std::pair<std::uint64_t, Rows>{L, {}};
  // Windows and bases as the forecast reads them.
  const Rows windows = VL_TRY(model_window_rows(history, *trainable_state, config.profile));
  Rows fits;
  fits.reserve(history.size() - L);
  for (std::uint64_t m = L; m < history.size(); ++m) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    std::optional<std::span<const std::vector<double>>> time;
    if (history_time_features) time = std::span<const std::vector<double>>(*history_time_features).subspan(m - L, L);
    const Rows pass = VL_TRY(rollout_forecast(*trainable_state, config.profile,
                                              std::span<const std::vector<double>>(windows).subspan(m - L, L),
                                              *adjacency, m - L, config.backend, time));
    if (pass.empty()) return invalid_frame("LSTTN historical fit returned no horizon");
    const auto& r = pass[0];
    const auto& prev = windows[m - 1];
    const bool direct = config.profile == Profile::LongShortFusion;
    std::vector<double> row(std::min(prev.size(), r.size()));
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = (direct ? r[i] : r[i] + prev[i]) * target_scale + target_mean;
    fits.push_back(std::move(row));
  }
  return std::pair<std::uint64_t, Rows>{L, std::move(fits)};
}

GraphTransformerArchitectureReport PaperGraphTransformerForecaster::architecture() const {
  GraphTransformerArchitectureReport r;
  r.profile = std::string(profile_record_name(config.profile));
  switch (config.profile) {
    case Profile::HeterogeneousMoE:
      r.components = {"time2vec_temporal_encoding",
                      "learned_in_out_degree_embeddings",
                      "three_stage_causal_temporal_spatial_attention",
                      "shortest_path_distance_attention_bias_embeddings",
                      "independent_spatial_temporal_routed_moe",
                      "moe_load_balancing_loss"};
      break;
    case Profile::EfficientHighOrder:
      r.components = {"daily_weekly_position_encoding", "retained_graph_propagation_orders",
                      "orderwise_shared_qkv_scaling_normalized_linear_attention",
                      "recursive_pointwise_high_order_interaction"};
      break;
    case Profile::LongShortFusion: {
      r.components = {"seventy_five_percent_masked_patch_pretraining",
                      "learned_patch_convolution_and_temporal_positions",
                      "four_layer_multihead_transformer_encoder",
                      "one_layer_mask_token_transformer_decoder",
                      "frozen_masked_subseries_transformer",
                      "four_stage_dilated_long_trend_convolution",
                      "previous_day_and_week_transformer_states",
                      "independent_forward_backward_adaptive_periodic_graph_convolutions",
                      "eight_layer_causal_graph_wavenet_short_branch",
                      "signal_and_time_of_day_short_term_channels",
                      "long_periodic_short_feature_fusion",
                      "zero_masked_direct_multi_horizon_mae",
                      "all_origin_thirty_two_window_supervision"};
      const std::string& selected = config.backend.selected;
      if (selected == "metal") r.components.push_back("metal_full_graph_training_and_inference");
      else if (selected != "cpu") r.components.push_back(selected + "_accelerated_graph_training_and_inference");
      break;
    }
    case Profile::GatedGraphTemporal:
      r.components = {"normalized_graph_convolution", "causal_temporal_attention", "gru_reset_update_gates"};
      break;
    case Profile::SpatialShiftGraphonMoE:
      r.components = {"maximum_spatiotemporal_graph_division", "input_conditioned_expert_graphons",
                      "binary_gumbel_softmax_graphon_sampling", "softmax_graphon_mixup",
                      "episodic_held_out_environment_router_training", "stop_gradient_expert_graphons",
                      "graphon_mixture_forecast_head"};
      r.graphon_expert_count = config.experts;
      break;
  }
  r.trainable_forecast_head = trainable_state.has_value();
  return r;
}

std::string GraphTransformerArchitectureReport::write_json() const {
  // Every text here is a fixed identifier or a backend name of plain ASCII
  // letters, digits and underscores, so none needs escaping.
  std::string s = "{\"profile\":\"" + profile + "\",\"components\":[";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) s += ',';
    s += '"' + components[i] + '"';
  }
  s += "],\"graphon_expert_count\":" + std::to_string(graphon_expert_count);
  s += ",\"direct_multi_horizon\":";
  s += direct_multi_horizon ? "true" : "false";
  s += ",\"trainable_forecast_head\":";
  s += trainable_forecast_head ? "true" : "false";
  s += '}';
  return s;
}

}  // namespace venlora::geo_st
