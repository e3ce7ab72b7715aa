// The event outcome functions: fit returns the artifact text, predict scores
// feature rows from it.
#include "neural/deep/event_outcome.hpp"
#include "py/deep/bodies.hpp"
#include "py/deep/course.hpp"
#include "py/interface/deep.hpp"

namespace venlora::py {

namespace event_outcome_functions {
namespace {

using namespace deep_course;
namespace nd = neural::deep;

}  // namespace
}  // namespace event_outcome_functions

// labels is converted in the first pass and features_json parsed only in the second, so a bad
// label is reported before malformed JSON in the features is noticed.
Outcome body_deep_event_outcome_fit_value(PyObject*, const Call& call) {
  using namespace event_outcome_functions;
  using A = args::deep_event_outcome_fit_value;
  return run<Work::released>(
      call,
      [](nd::FeatureMatrix&& rows, std::vector<double>&& labels, std::optional<std::string>&& backend) {
        // view turns an omitted backend into nullopt, which leaves that case to the model.
        return nd::fit_event_outcome_json(rows, labels, view(backend));
      },
      Json<nd::FeatureMatrix>{A::features_json}, Floats{A::labels}, OptionalText{A::backend});
}

// The Artifact kind checks widths as part of reading, so an artifact whose widths disagree is
// refused before features_json is parsed and before the thread detaches.
Outcome body_deep_event_outcome_predict_value(PyObject*, const Call& call) {
  using namespace event_outcome_functions;
  using A = args::deep_event_outcome_predict_value;
  return run<Work::released>(
      call,
      [](nd::DeepEventArtifact&& artifact, nd::FeatureMatrix&& rows) {
        return nd::predict_event_outcome_json(artifact, rows);
      },
      Artifact<nd::DeepEventArtifact>{A::artifact_json}, Json<nd::FeatureMatrix>{A::features_json});
}

}  // namespace venlora::py
