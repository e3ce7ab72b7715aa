/*
 * Ties the three CSR lists to their JSON keys and holds the single codec instantiation that the
 * header declares extern, placed after the traits it needs.
 */
#include "geo_st/graph/csr_adjacency_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::CsrAdjacency> {
  using C = geo_st::CsrAdjacency;
  static constexpr std::string_view name = "CsrAdjacency";
  static constexpr auto fields =
      std::tuple{required("indptr", &C::indptr), required("indices", &C::indices), required("data", &C::data)};
};

template struct DeclaredCodec<geo_st::CsrAdjacency>;

}  // namespace venlora::json
