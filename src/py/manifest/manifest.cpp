// The fixed manifest of the model families the package offers.
#include "py/interface/manifest.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace model_manifest {
namespace {
// Adjacent literals are joined at compile time into one string, a JSON array with one object per
// source line. All objects carry the same seven fields in the same order, and dependencies is an
// array even when it is empty, so a reader can loop over it without a special case. Nothing here
// parses the text: a missing quote or bracket inside a literal still compiles and reaches Python
// as it stands. A comma ends every row but the last, because JSON allows no trailing comma, so a
// row added at the end needs one put after the present last row.
constexpr const char kManifest[] =
    "[\n"
    "  {\"key\":\"models.venlora_regressor\",\"tier\":\"stable\",\"backend\":\"native_core\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"real_data\"},\n"
    "  {\"key\":\"models.venlora_classifier\",\"tier\":\"stable\",\"backend\":\"native_core\",\"task\":\"classification\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"real_data\"},\n"
    "  {\"key\":\"models.venlora_ranker\",\"tier\":\"stable\",\"backend\":\"native_core\",\"task\":\"ranking\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"real_data\"},\n"
    "  {\"key\":\"forecasting.auto_forecaster\",\"tier\":\"stable\",\"backend\":\"native_core\",\"task\":\"forecasting\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"real_data\"},\n"
    "  {\"key\":\"forecasting.venlora_lag\",\"tier\":\"stable\",\"backend\":\"native_core\",\"task\":\"forecasting\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"real_data\"},\n"
    "  {\"key\":\"graph.dcrnn\",\"tier\":\"experimental\",\"backend\":\"python_orchestration\",\"task\":\"forecasting\",\"artifact_version\":2,\"dependencies\":[\"torch\"],\"evidence_level\":\"experimental_only\"},\n"
    "  {\"key\":\"geo.nngp\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"geo.residual_nngp\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"geo.spatial_lag\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[\"libpysal\",\"spreg\"],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"geo.spatial_error\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[\"libpysal\",\"spreg\"],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"geo.spatial_durbin\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[\"libpysal\",\"spreg\"],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"causal.synthetic_did\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"causal_panel\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"causal.geo_lift_design\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"causal_panel\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"causal.spatial_placebo\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"causal_panel\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"prob.conformal_interval\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"synthetic\"},\n"
    "  {\"key\":\"prob.spatial_conformal\",\"tier\":\"supported\",\"backend\":\"python_orchestration\",\"task\":\"regression\",\"artifact_version\":2,\"dependencies\":[],\"evidence_level\":\"synthetic\"}\n"
    "]";


// Builds a Python string from the constant on each call and does not parse it, so the caller
// receives text and has to decode the JSON itself. The unnamed parameter is the module object that
// noargs_dispatch passes to a body without arguments.
Outcome body_model_manifest_json(PyObject*) { return new_str(kManifest); }
}  // namespace
}  // namespace model_manifest

// The manifest family has one function, so its body and registration share a file.
void register_manifest(Registrar& r) {
  using namespace model_manifest;
  // Ties the body to the function's id. Module initialisation passes over a function that has no
  // body of either kind, so without this call the name would be absent from the module and its
  // __all__, with no error at import.
  r.function(ids::model_manifest_json, body_model_manifest_json);
}

}  // namespace venlora::py
