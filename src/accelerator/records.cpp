/*
 * Converts a BackendSelection to and from JSON and writes the two report records. Reading accepts
 * an object with named members or an array of three elements in kKeys order. The Reader path
 * consumes text or a file as it goes and the Value path walks a tree already built, so their
 * checks run in different orders. The plain read functions write straight into the caller's
 * object, while the optional ones go through a local first.
 */
#include "accelerator/records.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

namespace venlora::accelerator {

namespace {

using json::JsonError;
using json::JsonStatus;
using json::Reader;
using json::Value;

// The position of a key here is its index everywhere: the cases in read_member and value_member,
// the element order of the array form and the bit in `seen`. Reordering this table alone would put
// values in the wrong members.
constexpr std::array<std::string_view, 3> kKeys = {"requested", "selected", "available"};
constexpr std::string_view kExpected = "struct BackendSelection";

std::unexpected<JsonError> fail(const Reader& r, std::string message) { return std::unexpected(r.error(std::move(message))); }
// There is no Reader on the Value path to supply a position, so both numbers stay zero.
std::unexpected<JsonError> value_fail(std::string message) { return std::unexpected(JsonError{std::move(message), 0, 0}); }

// Clears first, so names already in `out` do not survive. Each element is appended before it is
// read, which means a failed read leaves one extra entry behind; the caller must go by the
// returned status.
JsonStatus read_names(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return r.read_array("a sequence", [&](Reader& e) { return e.read_string(out.emplace_back()); });
}

JsonStatus read_member(Reader& r, std::size_t i, BackendSelection& out) {
  switch (i) {
    case 0: return r.read_string(out.requested);
    case 1: return r.read_string(out.selected);
    default: return read_names(r, out.available);
  }
}

std::unexpected<JsonError> value_type_error(const Value& v, std::string_view expected) {
  return std::unexpected(json::value_invalid_type(v, expected));
}

JsonStatus value_string(const Value& v, std::string& out) {
  if (!v.is_string()) return value_type_error(v, "a string");
  out = v.as_string();
  return {};
}

JsonStatus value_member(const Value& v, std::size_t i, BackendSelection& out) {
  switch (i) {
    case 0: return value_string(v, out.requested);
    case 1: return value_string(v, out.selected);
    default: {
      if (!v.is_array()) return value_type_error(v, "a sequence");
      out.available.clear();
      for (const Value& e : v.as_array()) VL_CHECK(value_string(e, out.available.emplace_back()));
      return {};
    }
  }
}

}  // namespace

void write_backend_selection(json::Writer& w, const BackendSelection& selection) {
  w.begin_object();
  w.field_string("requested", selection.requested);
  w.field_string("selected", selection.selected);
  w.key("available");
  w.begin_array();
  for (const auto& name : selection.available) w.string(name);
  w.end_array();
  w.end_object();
}

void write_optional_backend_selection(json::Writer& w, const std::optional<BackendSelection>& selection) {
  if (selection)
    write_backend_selection(w, *selection);
  else
    w.null();
}

void write_dispatch_report(json::Writer& w, const DispatchReport& report) {
  w.begin_object();
  w.field_string("requested", report.requested);
  w.field_string("selected", report.selected);
  w.field_string("operation", report.operation);
  w.field_u64("len", report.len);
  w.field_f64("checksum", report.checksum);
  w.field_f64("expected_checksum", report.expected_checksum);
  w.field_f64("elapsed_ms", report.elapsed_ms);
  w.field_bool("accelerated", report.accelerated);
  w.end_object();
}

void write_workload_decision(json::Writer& w, const WorkloadDecision& decision) {
  w.begin_object();
  w.field_string("requested", decision.requested);
  w.field_string("selected", decision.selected);
  w.field_string("executed", decision.executed);
  w.field_string("operation", decision.operation);
  w.field_u64("workload_size", decision.workload_size);
  w.field_u64("minimum_accelerated_size", decision.minimum_accelerated_size);
  w.field_bool("accelerated", decision.accelerated);
  if (decision.fallback_reason)
    w.field_string("fallback_reason", *decision.fallback_reason);
  else
    w.field_null("fallback_reason");
  w.end_object();
}

std::string write_accelerator_dispatch_report(const DispatchReport& report) {
  std::string out;
  json::Writer w(out);
  write_dispatch_report(w, report);
  return out;
}

std::string write_workload_decision(const WorkloadDecision& decision) {
  std::string out;
  json::Writer w(out);
  write_workload_decision(w, decision);
  return out;
}

JsonStatus read_backend_selection(Reader& r, BackendSelection& out) {
  int c = r.peek_skip_ws();
  if (c == '[') {
    VL_CHECK(r.begin_array(kExpected));
    bool first = true;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      bool more = VL_TRY(r.next_element(first));
      // `i` is the number of elements read so far: ["cpu"] ends at i = 1 and reports invalid
      // length 1.
      if (!more) return fail(r, fmt::format("invalid length {}, expected struct BackendSelection with 3 elements", i));
      VL_CHECK(read_member(r, i, out));
    }
    return r.end_fixed_array();
  }
  if (c != '{') return std::unexpected(r.invalid_type(kExpected));
  VL_CHECK(r.begin_object(kExpected));
  // One bit per known key: after `requested` and `available` it is 1 | 4 = 5, and the clear bit of
  // value 2 marks `selected` as missing.
  unsigned seen = 0;
  bool first = true;
  std::string_view key;
  for (;;) {
    bool more = VL_TRY(r.next_key(first, key));
    if (!more) break;
    // kKeys.size() stands for an unknown key. It must be ruled out before the shift and before
    // kKeys is indexed. The value of such a key is skipped, so extra members are accepted.
    std::size_t index = kKeys.size();
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (kKeys[i] == key) index = i;
    if (index < kKeys.size() && (seen & (1u << index))) {
      // Reported at the first non-blank byte after the repeated key.
      r.peek_skip_ws();
      return std::unexpected(r.peek_error(fmt::format("duplicate field `{}`", kKeys[index])));
    }
    VL_CHECK(r.expect_colon());
    if (index == kKeys.size()) {
      VL_CHECK(r.skip_value());
      continue;
    }
    seen |= 1u << index;
    VL_CHECK(read_member(r, index, out));
  }
  // Runs only after the whole object, as keys may come in any order. The first absence in table
  // order is reported: an object holding just `available` fails on `requested`.
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (!(seen & (1u << i))) return fail(r, fmt::format("missing field `{}`", kKeys[i]));
  return {};
}

JsonStatus read_optional_backend_selection(Reader& r, std::optional<BackendSelection>& out) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  // Parsed into a local, so on failure `out` keeps what it held before.
  BackendSelection selection;
  VL_CHECK(read_backend_selection(r, selection));
  out = std::move(selection);
  return {};
}

JsonStatus read_backend_selection_value(const Value& v, BackendSelection& out) {
  if (v.is_array()) {
    const auto& elements = v.as_array();
    // Conversion and length check alternate, so a wrong type in an early element is reported
    // before a short array: [5] fails on the 5 and not on its length. Surplus elements are looked
    // at only after all three have converted.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (i >= elements.size())
        return value_fail(fmt::format("invalid length {}, expected struct BackendSelection with 3 elements", i));
      VL_CHECK(value_member(elements[i], i, out));
    }
    if (elements.size() > kKeys.size())
      return value_fail(fmt::format("invalid length {}, expected fewer elements in array", elements.size()));
    return {};
  }
  if (!v.is_object()) return value_type_error(v, kExpected);
  // Members in the value's key order, absences after all of them.
  unsigned seen = 0;
  // An unknown key matches nothing and is passed over without an error. A bad member ends the walk
  // before the missing-key check.
  for (const auto& [key, m] : v.as_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] != key) continue;
      seen |= 1u << i;
      VL_CHECK(value_member(m, i, out));
    }
  }
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (!(seen & (1u << i))) return value_fail(fmt::format("missing field `{}`", kKeys[i]));
  return {};
}

JsonStatus read_optional_backend_selection_value(const Value& v, std::optional<BackendSelection>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  BackendSelection selection;
  VL_CHECK(read_backend_selection_value(v, selection));
  out = std::move(selection);
  return {};
}

// The selection is returned only once finish() has succeeded too, after the record itself was
// read.
json::JsonResult<BackendSelection> parse_backend_selection_text(std::string_view text) {
  Reader r(text);
  BackendSelection out;
  VL_CHECK(read_backend_selection(r, out));
  VL_CHECK(r.finish());
  return out;
}

json::JsonResult<BackendSelection> read_backend_selection_file(std::FILE* file) {
  Reader r(file);
  BackendSelection out;
  VL_CHECK(read_backend_selection(r, out));
  VL_CHECK(r.finish());
  return out;
}

}  // namespace venlora::accelerator
