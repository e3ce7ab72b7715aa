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

// A list reads and writes as its names (writing a deferred list probes the
// devices then); a record holding a selection's members includes this header.
template <>
struct Codec<accelerator::BackendList> {
  static constexpr std::string_view word = "a sequence";
  static JsonStatus read(Reader& r, accelerator::BackendList& out);
  static JsonStatus from_value(const Value& v, accelerator::BackendList& out);
  static void write(Writer& w, const accelerator::BackendList& v);
};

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
