// The temporal entity functions: fit returns the artifact text, predict
// rolls the forecast forward from it. Both run released.
#include "neural/deep/temporal_entity/model.hpp"
#include "neural/deep/widths.hpp"
#include "py/deep/bodies.hpp"
#include "py/deep/course.hpp"
#include "py/interface/deep.hpp"

namespace venlora::py {

namespace temporal_entity_functions {
namespace {

using namespace deep_course;
namespace nd = neural::deep;

// A required unsigned integer (negative: OverflowError; float: TypeError).
struct Count {
  using Converted = std::uint64_t;
  using Value = Converted;
  // A RequiredArg, unlike the DefaultArg of the shared Unsigned kind: leaving the argument out is
  // an error, not a default.
  RequiredArg arg;
  Failure convert(const Call& c, std::uint64_t& out) const { return into(c.required(arg, to_u64), out); }
};

using ArtifactJson = Artifact<nd::DeepTemporalEntityArtifact, nd::read_temporal_entity_json>;

}  // namespace
}  // namespace temporal_entity_functions

// Counts are converted before the panel is parsed: with horizon = -1 and malformed y_json, the
// caller gets the OverflowError and the JSON is never read.
Outcome body_deep_temporal_entity_fit_value(PyObject*, const Call& call) {
  using namespace temporal_entity_functions;
  using A = args::deep_temporal_entity_fit_value;
  return run<Work::released>(
      call,
      [](nd::FeatureMatrix&& panel, std::uint64_t&& lookback, std::uint64_t&& horizon,
         std::optional<std::string>&& backend) {
        // lookback and horizon are both plain uint64 values, so only their position keeps them
        // apart; lambda, row and this call must agree on the order.
        return nd::fit_temporal_entity_json(panel, lookback, horizon, view(backend));
      },
      Json<nd::FeatureMatrix>{A::y_json}, Count{A::lookback}, Count{A::horizon}, OptionalText{A::backend});
}

// The number of steps comes from this call's horizon argument, not from the artifact. ArtifactJson
// swaps in the record's own reader but keeps the width check of Artifact.
Outcome body_deep_temporal_entity_predict_value(PyObject*, const Call& call) {
  using namespace temporal_entity_functions;
  using A = args::deep_temporal_entity_predict_value;
  return run<Work::released>(
      call,
      [](nd::DeepTemporalEntityArtifact&& artifact, std::uint64_t&& steps) {
        return nd::predict_temporal_entity_json(artifact, steps);
      },
      ArtifactJson{A::artifact_json}, Count{A::horizon});
}

}  // namespace venlora::py
