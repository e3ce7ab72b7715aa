// Bodies of the three report functions: they stay attached (the probe is
// small), and answer with compact JSON text.
#include "accelerator/routing/backend_json.hpp"
#include "py/accelerator/bodies.hpp"
#include "py/accelerator/convert.hpp"
#include "py/interface/accelerator.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"
#include "support/text.hpp"

namespace venlora::py {

namespace accelerator_reports {
namespace {

namespace va = accelerator;

// Relies on the operations being numbered from 0 without gaps up to kAcceleratorOperationCount,
// since the two functions below walk them by index.
constexpr va::AcceleratorOperation operation_at(std::size_t i) { return static_cast<va::AcceleratorOperation>(i); }

// Compares with operation_name for each operation in turn, so the match is exact, and no second
// table of names has to be kept in step. An unknown name gives nullopt.
std::optional<va::AcceleratorOperation> parse_operation(std::string_view name) {
  for (std::size_t i = 0; i < va::kAcceleratorOperationCount; ++i)
    if (va::operation_name(operation_at(i)) == name) return operation_at(i);
  return std::nullopt;
}

// Walks the same range as parse_operation, so the error message lists just the names that are
// accepted.
std::string operation_list() {
  std::string out;
  for (std::size_t i = 0; i < va::kAcceleratorOperationCount; ++i) {
    if (i) out += ", ";
    out += va::operation_name(operation_at(i));
  }
  return out;
}

}  // namespace
}  // namespace accelerator_reports

Outcome body_accelerator_capabilities_value(PyObject*) {
  using namespace accelerator_reports;
  return to_py(va::capability_report());
}

Outcome body_accelerator_dispatch_report_value(PyObject*, const Call& call) {
  using namespace accelerator_reports;
  using A = args::accelerator_dispatch_report_value;
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(len, call.with_default(A::len, to_u64));
  std::optional<std::string_view> name;
  // One star reaches the optional and the second its text. name views that text, so backend has to
  // live until the probe is done.
  if (*backend) name = **backend;
  // The lambda uses only native values converted beforehand; the Python string is made after
  // detached has returned.
  VL_PY(report, detached([&] { return va::run_dispatch_probe(name, *len); }));
  return new_str(va::write_accelerator_dispatch_report(*report));
}

Outcome body_accelerator_workload_decision_value(PyObject*, const Call& call) {
  using namespace accelerator_reports;
  using A = args::accelerator_workload_decision_value;
  // backend is required but may be None.
  std::optional<std::string> backend;
  // None is told apart before the text conversion, and leaves backend empty for select_for.
  if (call.object(A::backend) != Py_None) {
    VL_PY(text, call.required(A::backend, to_text));
    backend = std::move(*text);
  }
  VL_PY(operation, call.required(A::operation, to_text));
  VL_PY(workload_size, call.required(A::workload_size, to_u64));
  VL_PY(minimum, call.required(A::minimum_accelerated_size, to_u64));
  // The selection depends on the operation, so the name is resolved first, and an unknown one is
  // reported ahead of a backend error.
  auto op = parse_operation(*operation);
  if (!op)
    return value_error("unknown accelerator operation " + text::quote_text(*operation) + "; expected one of " +
                       operation_list());
  VL_PY(selection, select_for(backend, *op));
  // The threshold is the caller's own minimum, not the shared default that the pair scores use.
  auto decision = va::WorkloadDecision::make(*selection, *op, *workload_size, *minimum);
  return new_str(va::write_accelerator_workload_decision(decision));
}

}  // namespace venlora::py
