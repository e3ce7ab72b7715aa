#pragma once
// The stored form of a DCRNN model: the thirteen members of DcrnnForecaster
// in declaration order, the two adjacencies optional (absent or null: none),
// every other member required; with the text and file entry points.
// Declared in dcrnn_json.cpp.
#include <string>

#include "geo_st/networks/dcrnn.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::DcrnnForecaster> : DeclaredCodec<geo_st::DcrnnForecaster> {};
extern template struct DeclaredCodec<geo_st::DcrnnForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

// Compact text; a non-finite number, which could not be read back, is
// refused naming its member.
GeoStResult<std::string> dcrnn_to_json(const DcrnnForecaster& model);
// Exactly one record, then white space only; a fitted record is checked
// as prediction checks it (check_read_dcrnn), so that what loads predicts.
GeoStResult<DcrnnForecaster> dcrnn_from_json(const std::string& text);
GeoStStatus save_dcrnn(const DcrnnForecaster& model, const std::string& path);
GeoStResult<DcrnnForecaster> load_dcrnn(const std::string& path);

}  // namespace venlora::geo_st
