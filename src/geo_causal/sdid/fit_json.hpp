#pragma once
// The JSON texts of the synthetic difference-in-differences summary.
#include <string>
#include <string_view>

#include "accelerator/routing/backend.hpp"
#include "geo_causal/sdid/fit.hpp"
#include "support/json/error.hpp"
#include "support/result.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_causal::SyntheticDIDFit> : DeclaredCodec<geo_causal::SyntheticDIDFit> {};
extern template struct DeclaredCodec<geo_causal::SyntheticDIDFit>;

}  // namespace venlora::json

namespace venlora::geo_causal {

// The fit's ten members in field order, pretty.
std::string write_synthetic_did_fit(const SyntheticDIDFit& fit);

// The module function's text: the summary read back as a generic value
// (members in byte order of their keys), with "backend_requested" and
// "backend_selected" set from the selection, written pretty again.
Result<std::string, json::JsonError> summary_with_backend(std::string_view summary,
                                                          const accelerator::BackendSelection& selection);

}  // namespace venlora::geo_causal
