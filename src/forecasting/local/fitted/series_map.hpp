#pragma once
// The parallel per-series map of the local forecasters: one task per entry of
// an ordered map, results in per-entry slots, so that what the caller gets is
// in ascending series order whatever the scheduling. Errors are reported for
// the first failing series in that order.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

// The entries of an ordered map as a random-access list of pointers.
template <class Map>
std::vector<const typename Map::value_type*> map_entries(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  return out;
}

// fn(id, value) -> CoreResult<R> for every entry, in parallel; the results in
// map order, or the error of the first failing entry in map order.
template <class Map, class Fn>
auto map_series(const Map& map, Fn&& fn)
    -> CoreResult<std::vector<typename std::invoke_result_t<Fn&, const std::string&,
                                                            const typename Map::mapped_type&>::value_type>> {
  using R = typename std::invoke_result_t<Fn&, const std::string&, const typename Map::mapped_type&>::value_type;
  auto entries = map_entries(map);
  return parallel::try_map<R>(entries.size(), [&](std::size_t i) { return fn(entries[i]->first, entries[i]->second); });
}

// The ordered map of per-series states from results in map order.
template <class Map, class S>
std::map<std::string, S> states_in_order(const Map& keys, std::vector<S>&& states) {
  std::map<std::string, S> out;
  std::size_t i = 0;
  for (const auto& entry : keys) out.emplace_hint(out.end(), entry.first, std::move(states[i++]));
  return out;
}

// Fits every series of the frame with fit_one(id, rows) -> CoreResult<S> in
// parallel, while the frame is copied for the fitted record.
template <class S, class Fn>
CoreResult<FittedSeriesStates<S>> fit_series_states(const ForecastFrame& frame, Fn&& fit_one) {
  SeriesViews views = series_views(frame);
  std::optional<ForecastFrame> copy;
  std::optional<CoreResult<std::vector<S>>> states;
  parallel::join([&] { copy.emplace(frame); }, [&] { states.emplace(map_series(views, fit_one)); });
  if (!states->has_value()) return std::unexpected(std::move(*states).error());
  return FittedSeriesStates<S>{std::move(*copy), states_in_order(views, std::move(**states))};
}

}  // namespace venlora::forecasting::local
