// The service-time residual functions: fit returns the artifact text,
// predict gives each row its corrected value and 80 % band.
#include "neural/deep/service_residual.hpp"
#include "py/deep/bodies.hpp"
#include "py/deep/course.hpp"
#include "py/interface/deep.hpp"

namespace venlora::py {

namespace service_residual_functions {
namespace {

using namespace deep_course;
namespace nd = neural::deep;

}  // namespace
}  // namespace service_residual_functions

// The rows are parsed while the thread is attached; only the fit itself runs detached, on a record
// the call owns, so it touches no Python object.
Outcome body_deep_service_residual_fit_value(PyObject*, const Call& call) {
  using namespace service_residual_functions;
  using A = args::deep_service_residual_fit_value;
  return run<Work::released>(
      call,
      [](nd::ServiceResidualRows&& rows, std::optional<std::string>&& backend) {
        return nd::fit_service_residual_json(rows, view(backend));
      },
      Json<nd::ServiceResidualRows>{A::rows_json}, OptionalText{A::backend});
}

// Rows are read as the same ServiceResidualRows record that the fit takes. The artifact comes
// first in the row, so its parse or width error hides any error in the rows text.
Outcome body_deep_service_residual_predict_value(PyObject*, const Call& call) {
  using namespace service_residual_functions;
  using A = args::deep_service_residual_predict_value;
  return run<Work::released>(
      call,
      [](nd::DeepServiceResidualArtifact&& artifact, nd::ServiceResidualRows&& rows) {
        // Both records are destroyed when this work ends, so the returned text must not refer to
        // them.
        return nd::predict_service_residual_json(artifact, rows);
      },
      Artifact<nd::DeepServiceResidualArtifact>{A::artifact_json}, Json<nd::ServiceResidualRows>{A::rows_json});
}

}  // namespace venlora::py
