#pragma once
// The text and file steps every graph network record takes the same way,
// each refusing a record with a non-finite member before writing and a record
// its model could not use after reading.
#include <string>

#include "geo_st/error.hpp"
#include "geo_st/graph/records.hpp"
#include "geo_st/records/non_finite.hpp"
#include "support/json/record.hpp"

namespace venlora::geo_st {

// `first_non_finite` names the first member, in writing order, that holds a
// non-finite number, or nothing.
template <class M, class F>
GeoStResult<std::string> checked_record_text(const M& model, F first_non_finite) {
  VL_TRY(refuse_non_finite(first_non_finite(model)));
  return json::to_json(model);
}

template <class M>
GeoStResult<M> record_from_text(const std::string& text) {
  auto r = json::parse_json_text<M>(text);
  if (!r) return std::unexpected(GeoStError::serialization(std::move(r.error())));
  return std::move(*r);
}

// `check` refuses a record read whole that its model could not use.
template <class M, class F>
GeoStResult<M> checked_record_from_text(const std::string& text, F check) {
  M model = VL_TRY(record_from_text<M>(text));
  VL_TRY(check(model));
  return model;
}

template <class M, class F>
GeoStResult<M> load_checked_record(const std::string& path, F check) {
  M model = VL_TRY(load_record_file<M>(path));
  VL_TRY(check(model));
  return model;
}

template <class M, class F>
GeoStStatus save_checked_record(const M& model, const std::string& path, F first_non_finite) {
  VL_TRY(refuse_non_finite(first_non_finite(model)));
  return save_record_file(path, model);
}

}  // namespace venlora::geo_st
