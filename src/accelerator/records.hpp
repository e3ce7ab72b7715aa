#pragma once
// The JSON form of a backend selection, written into any json::Writer and
// read on the text and file paths and the parsed-value path.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "accelerator/backend.hpp"
#include "accelerator/workload.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::accelerator {

void write_backend_selection(json::Writer& w, const BackendSelection& selection);
// An absent selection as null, for holders that ask for it.
void write_optional_backend_selection(json::Writer& w, const std::optional<BackendSelection>& selection);

// The reports are written only: members in their table order, non-finite
// floats as null, `fallback_reason` null when there was no fallback.
void write_dispatch_report(json::Writer& w, const DispatchReport& report);
void write_workload_decision(json::Writer& w, const WorkloadDecision& decision);
// Their compact texts, as the module functions return them.
std::string write_accelerator_dispatch_report(const DispatchReport& report);
std::string write_workload_decision(const WorkloadDecision& decision);

json::JsonStatus read_backend_selection(json::Reader& r, BackendSelection& out);
// null is no selection.
json::JsonStatus read_optional_backend_selection(json::Reader& r, std::optional<BackendSelection>& out);
json::JsonStatus read_backend_selection_value(const json::Value& v, BackendSelection& out);
json::JsonStatus read_optional_backend_selection_value(const json::Value& v, std::optional<BackendSelection>& out);

json::JsonResult<BackendSelection> parse_backend_selection_text(std::string_view text);
json::JsonResult<BackendSelection> read_backend_selection_file(std::FILE* file);

}  // namespace venlora::accelerator

// Members of records declared through the record-mapping layer use these
// readers and writers.
namespace venlora::json {

template <>
struct Codec<accelerator::BackendSelection> {
  static constexpr std::string_view word = "struct BackendSelection";
  static JsonStatus read(Reader& r, accelerator::BackendSelection& out) { return accelerator::read_backend_selection(r, out); }
  static JsonStatus from_value(const Value& v, accelerator::BackendSelection& out) { return accelerator::read_backend_selection_value(v, out); }
  static void write(Writer& w, const accelerator::BackendSelection& v) { accelerator::write_backend_selection(w, v); }
};

}  // namespace venlora::json
