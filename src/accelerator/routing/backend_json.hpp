#pragma once
// The JSON forms of a backend selection ({"requested", "selected",
// "available"}) and of the reports of a dispatch probe and a workload
// decision (members in their table order, non-finite floats as null,
// `fallback_reason` null when there was no fallback). Declared in
// backend_json.cpp.
#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/workload.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<accelerator::BackendSelection> : DeclaredCodec<accelerator::BackendSelection> {};
extern template struct DeclaredCodec<accelerator::BackendSelection>;
template <>
struct Codec<accelerator::DispatchReport> : DeclaredCodec<accelerator::DispatchReport> {};
extern template struct DeclaredCodec<accelerator::DispatchReport>;
template <>
struct Codec<accelerator::WorkloadDecision> : DeclaredCodec<accelerator::WorkloadDecision> {};
extern template struct DeclaredCodec<accelerator::WorkloadDecision>;
template <>
struct Codec<accelerator::CapabilityReport> : DeclaredCodec<accelerator::CapabilityReport> {};
extern template struct DeclaredCodec<accelerator::CapabilityReport>;

}  // namespace venlora::json

namespace venlora::accelerator {

// Compact texts of the two reports, members in their field order.
std::string write_accelerator_dispatch_report(const DispatchReport& report);
std::string write_accelerator_workload_decision(const WorkloadDecision& decision);

}  // namespace venlora::accelerator
