// The response curve functions: fit returns the artifact text, predict
// scores candidate rows from it.
#include "neural/deep/response_curve.hpp"
#include "py/deep/bodies.hpp"
#include "py/deep/course.hpp"
#include "py/interface/deep.hpp"

namespace venlora::py {

namespace response_curve_functions {
namespace {

using namespace deep_course;
namespace nd = neural::deep;

}  // namespace
}  // namespace response_curve_functions

// monotone and backend have the same type and sit side by side, so swapping them in the lambda or
// in the row would still compile and hand each text to the wrong parameter.
Outcome body_deep_response_curve_fit_value(PyObject*, const Call& call) {
  using namespace response_curve_functions;
  using A = args::deep_response_curve_fit_value;
  return run<Work::released>(
      call,
      [](nd::ResponseRows&& rows, std::string&& response_type, std::optional<std::string>&& monotone,
         std::optional<std::string>&& backend) {
        // response_type has only been checked to be a str by now; which names are accepted is left
        // to the model.
        return nd::fit_response_curve_json(rows, response_type, view(monotone), view(backend));
      },
      Json<nd::ResponseRows>{A::rows_json}, Text{A::response_type}, OptionalText{A::monotone},
      OptionalText{A::backend});
}

// Candidate rows use the same record and reader as the fit's rows, so a change to ResponseRows
// affects the input of both calls.
Outcome body_deep_response_curve_predict_value(PyObject*, const Call& call) {
  using namespace response_curve_functions;
  using A = args::deep_response_curve_predict_value;
  return run<Work::released>(
      call,
      [](nd::DeepResponseArtifact&& artifact, nd::ResponseRows&& rows) {
        return nd::predict_response_curve_json(artifact, rows);
      },
      Artifact<nd::DeepResponseArtifact>{A::artifact_json}, Json<nd::ResponseRows>{A::rows_json});
}

}  // namespace venlora::py
