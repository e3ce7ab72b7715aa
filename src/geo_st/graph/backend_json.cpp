/*
 * Reads and writes a backend selection through a local derived type, so that it can carry its own
 * record traits and error name beside those of the accelerator's type. Each codec method converts
 * between the two and leaves the field work to RecordCodec.
 */
#include "geo_st/graph/backend_json.hpp"

#include "accelerator/routing/backend_json.hpp"
#include "support/json/record.hpp"

namespace venlora::geo_st {
namespace {

// The record under its stored name; it adds no member to the selection.
struct StoredSelection : ComputeBackendSelection {};

}  // namespace
}  // namespace venlora::geo_st

namespace venlora::json {

template <>
struct RecordTraits<geo_st::StoredSelection> {
  using S = accelerator::BackendSelection;
  static constexpr std::string_view name = "ComputeBackendSelection";
  static constexpr auto fields = std::tuple{required("requested", &S::requested), required("selected", &S::selected),
                                            required("available", &S::available)};
};

}  // namespace venlora::json

namespace venlora::geo_st {

// Filling a local first leaves out as it was when the record is rejected; the move then assigns
// just the base part, which is the whole selection.
json::JsonStatus ComputeBackendSelectionCodec::read(json::Reader& r, ComputeBackendSelection& out) {
  StoredSelection s;
  VL_CHECK(json::RecordCodec<StoredSelection>::read(r, s));
  out = std::move(s);
  return {};
}

json::JsonStatus ComputeBackendSelectionCodec::from_value(const json::Value& v, ComputeBackendSelection& out) {
  StoredSelection s;
  VL_CHECK(json::RecordCodec<StoredSelection>::from_value(v, s));
  out = std::move(s);
  return {};
}

void ComputeBackendSelectionCodec::write(json::Writer& w, const ComputeBackendSelection& s) {
  json::RecordCodec<StoredSelection>::write(w, StoredSelection{s});
}

}  // namespace venlora::geo_st
