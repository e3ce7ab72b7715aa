#pragma once
// What the graph network writers share: a number written as null could not
// be read back, so a record holding a non-finite one is refused before
// anything is written, naming the first such member; and the text and file
// steps every network record takes the same way.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/records.hpp"
#include "support/json/record.hpp"

namespace venlora::geo_st {

inline bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

inline bool all_finite(const std::vector<std::vector<double>>& rows) {
  for (const auto& r : rows)
    if (!all_finite(r)) return false;
  return true;
}

inline GeoStStatus refuse_non_finite(std::optional<std::string_view> member) {
  if (!member) return {};
  return std::unexpected(GeoStError::serialization(json::JsonError{
      "`" + std::string(*member) + "` holds a non-finite number, which cannot be written and read back", 0, 0}));
}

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

template <class M, class F>
GeoStStatus save_checked_record(const M& model, const std::string& path, F first_non_finite) {
  VL_TRY(refuse_non_finite(first_non_finite(model)));
  return save_record_file(path, model);
}

}  // namespace venlora::geo_st
