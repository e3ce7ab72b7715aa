// MarketPanelFrame: a checked lane market panel built from Python sequences.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/market/frame/expert_json.hpp"
#include "py/geo_st/classes.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace market_panel_frame {
namespace {

using Native = NativeMarketPanelFrame;
using Ids = ids::MarketPanelFrame;
using geo_st::MarketRows;

using geo_st_bodies::to_f64_rows;

// Adds one level to to_f64_rows: a list of blocks, each a list of rows, each a list of numbers.
PyResult<std::vector<MarketRows>> to_blocks(PyObject* o) { return to_list(o, to_f64_rows); }
PyResult<std::vector<std::vector<std::string>>> to_groups(PyObject* o) { return to_list(o, to_text_list); }

// Arguments in signature order, then the coordinate rows, then the priors and
// the labels, then the frame rules.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  VL_PY(lane_ids, call.required(A::lane_ids, to_text_list));
  VL_PY(timestamps, call.required(A::timestamps, geo_st_bodies::to_i64_list));
  VL_PY(target_names, call.required(A::target_names, to_text_list));
  VL_PY(primary, call.required(A::primary, to_f64_rows));
  VL_PY(secondary, call.required(A::secondary, to_f64_rows));
  VL_PY(origin_ids, call.required(A::origin_ids, to_text_list));
  VL_PY(destination_ids, call.required(A::destination_ids, to_text_list));
  VL_PY(coordinate_rows, call.required(A::coordinates, to_f64_rows));
  VL_PY(calendar, call.required(A::calendar, to_f64_rows));
  // An omitted hierarchy stays an empty optional here, because its replacement depends on the
  // number of coordinate rows, known only later.
  VL_PY(groups, call.optional(A::hierarchy_groups, to_groups));
  VL_PY(mix, call.optional(A::mix, to_blocks));
  // The two JSON arguments are only read as text at this point. Parsing waits until the remaining
  // arguments have converted, so a wrong type for horizon is reported before malformed JSON.
  VL_PY(priors_text, call.with_default(A::expert_priors_json, to_text));
  VL_PY(labels_text, call.with_default(A::expert_labels_json, to_text));
  VL_PY(horizon, call.with_default(A::horizon, to_u64));
  VL_PY(frequency, call.with_default(A::frequency, to_text));

  std::vector<geo_st::LaneCoordinates> coordinates;
  coordinates.reserve(coordinate_rows->size());
  // The width is tested before the row is indexed, since row[3] on a shorter row would read past
  // its end. A row [1, 2, 3, 4] becomes origin (1, 2) and destination (3, 4); a row of three or
  // five values is refused.
  for (const auto& row : *coordinate_rows) {
    if (row.size() != 4)
      return value_error("each coordinate row must contain origin_x, origin_y, destination_x, destination_y");
    coordinates.push_back({row[0], row[1], row[2], row[3]});
  }
  // Parsed by hand instead of through the usual macro so that the message can name the argument at
  // fault. With both texts malformed, the priors error is the one raised.
  auto priors = geo_st::parse_expert_priors(*priors_text);
  if (!priors) return value_error("invalid expert priors JSON: " + priors.error().message());
  auto labels = geo_st::parse_expert_labels(*labels_text);
  if (!labels) return value_error("invalid expert labels JSON: " + labels.error().message());
  // Without groups, each coordinate row gets an empty group list, so three rows give three empty
  // lists. An explicit empty list is kept as given and not filled in. The size must be read here,
  // before coordinates is moved below.
  auto hierarchy = groups->value_or(std::vector<std::vector<std::string>>(coordinates.size()));

  // The argument lists are moved in and must not be used afterwards. A broken frame rule returns
  // as an error before the Python object is created.
  VL_PY(frame, geo_st::MarketPanelFrame::create(
                   std::move(*lane_ids), std::move(*timestamps), std::move(*target_names), std::move(*primary),
                   std::move(*secondary), std::move(*origin_ids), std::move(*destination_ids), std::move(hierarchy),
                   std::move(coordinates), std::move(*calendar), std::move(*mix), std::move(*priors),
                   std::move(*labels), *horizon, std::move(*frequency)));
  return into_py_object_of_type(Native{std::move(*frame)}, type);
}

}  // namespace
}  // namespace market_panel_frame

void register_market_panel_frame(Registrar& r) {
  using namespace market_panel_frame;
  r.constructor(Ids::constructor, construct);
  using F = geo_st::MarketPanelFrame;
  // Python can read back the lane ids and target names; the other inputs have no getter here.
  r.getter(Ids::lane_ids, member_getter<Native, &Native::frame, &F::lane_ids>);
  r.getter(Ids::target_names, member_getter<Native, &Native::frame, &F::target_names>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
