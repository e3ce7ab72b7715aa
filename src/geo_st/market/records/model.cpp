#include "geo_st/market/records/model.hpp"

#include "accelerator/routing/backend.hpp"

namespace venlora::geo_st {

GeoStResult<MarketStructureForecaster> MarketStructureForecaster::create(MarketStructureConfig config) {
  VL_TRY(config.validate());
  auto selection =
      accelerator::select_backend_for_operation(config.backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_frame("invalid market accelerator backend: " + selection.error().display());
  config.backend = std::move(selection->selected);
  MarketStructureForecaster model;
  model.config = std::move(config);
  return model;
}

}  // namespace venlora::geo_st
