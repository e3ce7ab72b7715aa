#pragma once
// The Python classes of the spatio-temporal family and what their bodies share.
#include <cstdint>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/market/records/model.hpp"
#include "geo_st/networks/dcrnn.hpp"
#include "geo_st/networks/delay_aware.hpp"
#include "geo_st/networks/graph_wavenet.hpp"
#include "geo_st/networks/staeformer.hpp"
#include "geo_st/transformer/forecaster.hpp"
#include "py/interface/geo_st.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::geo_st {
// Every variant is a ValueError carrying its display text; touches no Python
// object, so it may be built while detached.
py::PendingException to_pending(GeoStError error);
}  // namespace venlora::geo_st

namespace venlora::py {

struct Registrar;

PendingException map_geo_st_error(geo_st::GeoStError error);

// Built only by from_numpy and never changed afterwards: always borrowed shared.
struct NativeGraphTemporalFrame {
  geo_st::GraphTemporalFrame frame;
};
template <>
struct PyClass<NativeGraphTemporalFrame> : TableClass<ids::GraphTemporalFrame> {};

// Built only by its constructor and never changed: always borrowed shared.
struct NativeMarketPanelFrame {
  geo_st::MarketPanelFrame frame;
};
template <>
struct PyClass<NativeMarketPanelFrame> : TableClass<ids::MarketPanelFrame> {};

struct NativeMarketStructure {
  geo_st::MarketStructureForecaster model;
};
template <>
struct PyClass<NativeMarketStructure> : TableClass<ids::MarketStructureForecaster> {};

struct NativePropagationDelay {
  geo_st::DelayAwareGraphTransformer model;
};
template <>
struct PyClass<NativePropagationDelay> : TableClass<ids::PropagationDelayGraphForecaster> {};

struct NativeDcrnn {
  geo_st::DcrnnForecaster model;
};
template <>
struct PyClass<NativeDcrnn> : TableClass<ids::DCRNNForecaster> {};

struct NativeGraphWaveNet {
  geo_st::GraphWaveNetForecaster model;
};
template <>
struct PyClass<NativeGraphWaveNet> : TableClass<ids::GraphWaveNetForecaster> {};

struct NativeSTAEformer {
  geo_st::STAEformerForecaster model;
};
template <>
struct PyClass<NativeSTAEformer> : TableClass<ids::STAEformerForecaster> {};

struct NativePaperGraphTransformer {
  geo_st::PaperGraphTransformerForecaster model;
};
template <>
struct PyClass<NativePaperGraphTransformer> : TableClass<ids::PaperGraphTransformerForecaster> {};

// Conversions the bodies of several classes share.
namespace geo_st_bodies {
PyResult<std::vector<std::int64_t>> to_i64_list(PyObject* o);
// A sequence of float sequences (a str refused at either level).
PyResult<geo_st::Rows> to_f64_rows(PyObject* o);
}  // namespace geo_st_bodies

void register_graph_temporal_frame(Registrar& r);
void register_market_panel_frame(Registrar& r);
void register_market_structure(Registrar& r);
void register_staeformer(Registrar& r);
void register_graph_wavenet(Registrar& r);
void register_dcrnn(Registrar& r);
void register_propagation_delay(Registrar& r);
void register_geo_st_functions(Registrar& r);
void register_paper_graph_transformer(Registrar& r);
void register_paper_graph_transformer_shards(Registrar& r);

}  // namespace venlora::py
