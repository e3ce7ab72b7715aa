#pragma once
// The JSON form of a reconciliation report: members in byte order of their
// keys, non-finite numbers as null. Declared in reconcile_json.cpp.
#include "forecasting/hierarchy/reconcile.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<forecasting::hierarchy::ReconciliationReport>
    : DeclaredCodec<forecasting::hierarchy::ReconciliationReport> {};
extern template struct DeclaredCodec<forecasting::hierarchy::ReconciliationReport>;

}  // namespace venlora::json
