// The two backend functions. The list stays attached; the probe runs
// detached like the accelerator family's, since its length is the caller's
// and a long probe must stop on Ctrl-C.
#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/backend_json.hpp"
#include "accelerator/routing/workload.hpp"
#include "py/deep/bodies.hpp"
#include "py/deep/course.hpp"
#include "py/interface/deep.hpp"

namespace venlora::py {

namespace deep_backend_functions {
namespace {

using namespace deep_course;
namespace va = accelerator;

}  // namespace
}  // namespace deep_backend_functions

Outcome body_deep_available_backends_value(PyObject*) {
  using namespace deep_backend_functions;
  return to_py(va::available_backends());
}

// The accelerator family's report; a probe failure is an invalid argument.
Outcome body_deep_backend_dispatch_report_value(PyObject*, const Call& call) {
  using namespace deep_backend_functions;
  using A = args::deep_backend_dispatch_report_value;
  return run<Work::released>(
      call,
      [](std::optional<std::string>&& backend, std::uint64_t&& len) -> neural::NeuralResult<std::string> {
        auto report = va::run_dispatch_probe(view(backend), len);
        if (!report) return neural::neural_error(report.error().display());
        return va::write_accelerator_dispatch_report(*report);
      },
      OptionalText{A::backend}, Unsigned{A::len});
}

}  // namespace venlora::py
