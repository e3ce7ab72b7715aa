#pragma once
// The backend selection as the spatio-temporal records hold it: the same
// members as the accelerator's own form, named "struct
// ComputeBackendSelection" in reading errors. Records name the codec for
// their `backend` member: required<geo_st::ComputeBackendSelectionCodec>(...).
#include "geo_st/graph/backend.hpp"
#include "support/json/codec.hpp"

namespace venlora::geo_st {

struct ComputeBackendSelectionCodec {
  static json::JsonStatus read(json::Reader& r, ComputeBackendSelection& out);
  static json::JsonStatus from_value(const json::Value& v, ComputeBackendSelection& out);
  static void write(json::Writer& w, const ComputeBackendSelection& s);
};

}  // namespace venlora::geo_st
