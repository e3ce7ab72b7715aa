#pragma once
// What several graph transformer tests share: the CPU backend selection, the
// frame refusals' prefix and the text of a result.
#include <string>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"

namespace venlora::geo_st::transformer_test {

inline ComputeBackendSelection cpu() { return {"cpu", "cpu", {"cpu"}}; }

inline constexpr const char* kPrefix = "invalid graph temporal frame: ";

inline std::string error_of(const GeoStStatus& s) { return s ? std::string("ok") : s.error().message(); }
template <class T>
std::string error_of(const GeoStResult<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

}  // namespace venlora::geo_st::transformer_test
