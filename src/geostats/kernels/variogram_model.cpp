/*
 * Lists the variogram models and looks them up by name. Lookup and the message text both walk the
 * array from all_variogram_models, so the order of VariogramKinds governs both.
 */
#include "geostats/kernels/variogram_model.hpp"

#include <utility>

namespace venlora::geostats {

namespace {

template <std::size_t... I>
std::array<VariogramModel, kVariogramModelCount> models_in_order(std::index_sequence<I...>) {
  // One element per index, each holding the alternative at that position.
  return {VariogramModel{VariogramKinds(std::in_place_index<I>)}...};
}

}  // namespace

std::array<VariogramModel, kVariogramModelCount> all_variogram_models() {
  return models_in_order(std::make_index_sequence<kVariogramModelCount>{});
}

// Compares exactly, so "Gaussian" finds nothing until the caller lower-cases it. A spelling shared
// by two models would give the earlier one.
std::optional<VariogramModel> variogram_model_from_name(std::string_view normalized) {
  for (const VariogramModel& model : all_variogram_models()) {
    const bool matches = std::visit(
        [&](auto m) {
          for (std::string_view alias : decltype(m)::kAliases)
            if (alias == normalized) return true;
          return false;
        },
        model.value);
    if (matches) return model;
  }
  return std::nullopt;
}

std::string variogram_model_names() {
  const auto models = all_variogram_models();
  std::string out;
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (i > 0) out += models.size() > 2 ? ", " : " ";
    // Two models would read "a or b", without a comma.
    if (i > 0 && i + 1 == models.size()) out += "or ";
    out += models[i].name();
  }
  return out;
}

}  // namespace venlora::geostats
