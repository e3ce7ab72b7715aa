/*
 * Gives the backend records their JSON form. Each RecordTraits specialisation lists member names
 * and pointers, and DeclaredCodec is instantiated for the records at the end, so the traits must
 * come first. BackendList has a codec of its own that treats it as a plain array of strings, the
 * form of BackendSelection's `available` member.
 */
#include "accelerator/routing/backend_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

// Read into a local first, so a failure leaves `out` as it was. The assignment builds a list with
// its own names, so a list that was read is never deferred, even for a "cpu" selection.
JsonStatus Codec<accelerator::BackendList>::read(Reader& r, accelerator::BackendList& out) {
  std::vector<std::string> names;
  VL_CHECK(Codec<std::vector<std::string>>::read(r, names));
  out = std::move(names);
  return {};
}

JsonStatus Codec<accelerator::BackendList>::from_value(const Value& v, accelerator::BackendList& out) {
  std::vector<std::string> names;
  VL_CHECK(Codec<std::vector<std::string>>::from_value(v, names));
  out = std::move(names);
  return {};
}

// names() on a deferred list probes the devices if no earlier read in this process has done so, so
// writing a "cpu" selection can be the slow first read.
void Codec<accelerator::BackendList>::write(Writer& w, const accelerator::BackendList& v) {
  Codec<std::vector<std::string>>::write(w, v.names());
}

template <>
struct RecordTraits<accelerator::BackendSelection> {
  using S = accelerator::BackendSelection;
  static constexpr std::string_view name = "BackendSelection";
  static constexpr auto fields = std::tuple{required("requested", &S::requested), required("selected", &S::selected),
                                            required("available", &S::available)};
};

template <>
struct RecordTraits<accelerator::DispatchReport> {
  using R = accelerator::DispatchReport;
  static constexpr std::string_view name = "DispatchReport";
  static constexpr auto fields = std::tuple{
      required("requested", &R::requested),   required("selected", &R::selected),
      required("operation", &R::operation),   required("len", &R::len),
      required("checksum", &R::checksum),     required("expected_checksum", &R::expected_checksum),
      required("elapsed_ms", &R::elapsed_ms), required("accelerated", &R::accelerated),
      optional_omitted("adapter_type", &R::adapter_type)};
};

template <>
struct RecordTraits<accelerator::WorkloadDecision> {
  using D = accelerator::WorkloadDecision;
  static constexpr std::string_view name = "WorkloadDecision";
  static constexpr auto fields =
      std::tuple{required("requested", &D::requested),
                 required("selected", &D::selected),
                 required("executed", &D::executed),
                 required("operation", &D::operation),
                 required("workload_size", &D::workload_size),
                 required("minimum_accelerated_size", &D::minimum_accelerated_size),
                 required("accelerated", &D::accelerated),
                 optional("fallback_reason", &D::fallback_reason)};
};

// The capability report's members are in byte order of their keys.
template <>
struct RecordTraits<accelerator::BackendCapability> {
  using C = accelerator::BackendCapability;
  static constexpr std::string_view name = "BackendCapability";
  static constexpr auto fields = std::tuple{required("available", &C::available), required("backend", &C::backend),
                                            required("operations", &C::operations)};
};

// Holds a vector of BackendCapability, so that record's traits have to be declared above, before
// anything uses them.
template <>
struct RecordTraits<accelerator::CapabilityReport> {
  static constexpr std::string_view name = "CapabilityReport";
  static constexpr auto fields = std::tuple{required("backends", &accelerator::CapabilityReport::backends)};
};

// Each explicit instantiation emits the codec's members in this translation unit.
// BackendCapability has no line of its own and is used here only as an element of
// CapabilityReport.
template struct DeclaredCodec<accelerator::BackendSelection>;
template struct DeclaredCodec<accelerator::DispatchReport>;
template struct DeclaredCodec<accelerator::WorkloadDecision>;
template struct DeclaredCodec<accelerator::CapabilityReport>;

}  // namespace venlora::json

namespace venlora::accelerator {

// Both texts come from to_json, so a member added to a report also needs an entry in its field
// table above.
std::string write_accelerator_dispatch_report(const DispatchReport& report) { return json::to_json(report); }
std::string write_accelerator_workload_decision(const WorkloadDecision& decision) { return json::to_json(decision); }

}  // namespace venlora::accelerator
