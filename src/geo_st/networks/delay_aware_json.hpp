#pragma once
// The stored form of a propagation-delay model (the nine members of
// DelayAwareGraphTransformer in declaration order, all required) and of its
// edge-delay report, with the text and file entry points. Declared in
// delay_aware_json.cpp.
#include <string>

#include "geo_st/networks/delay_aware.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::DelayAwareGraphTransformer> : DeclaredCodec<geo_st::DelayAwareGraphTransformer> {};
extern template struct DeclaredCodec<geo_st::DelayAwareGraphTransformer>;
template <>
struct Codec<geo_st::EdgeDelaySensitivity> : DeclaredCodec<geo_st::EdgeDelaySensitivity> {};
extern template struct DeclaredCodec<geo_st::EdgeDelaySensitivity>;

}  // namespace venlora::json

namespace venlora::geo_st {

// Compact text; a non-finite number, which could not be read back, is
// refused naming its member.
GeoStResult<std::string> delay_aware_to_json(const DelayAwareGraphTransformer& model);
// Exactly one record, then white space only; not checked further here (the
// model checks what it uses).
GeoStResult<DelayAwareGraphTransformer> delay_aware_from_json(const std::string& text);
// Pretty-printed, through a temporary sibling renamed over the target.
GeoStStatus save_delay_aware(const DelayAwareGraphTransformer& model, const std::string& path);
GeoStResult<DelayAwareGraphTransformer> load_delay_aware(const std::string& path);

// {"graph_signal_coefficient":...,"delay_counts":[[delay,count],...]}
std::string write_edge_delay_sensitivity(const EdgeDelaySensitivity& report);

}  // namespace venlora::geo_st
