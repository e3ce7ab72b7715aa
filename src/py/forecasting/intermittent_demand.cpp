// utility_intermittent_demand_forecast: one plain series by Croston, SBA or
// TSB, returned as a list of equal floats.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "forecasting/local/algorithms/intermittent.hpp"
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

// All five arguments are converted before the method name is looked at, so a beta that is not a
// number fails even for a method other than tsb.
Outcome body_utility_intermittent_demand_forecast(PyObject*, const Call& call) {
  using A = args::utility_intermittent_demand_forecast;
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(method, call.with_default(A::method, to_text));
  VL_PY(alpha, call.with_default(A::alpha, to_f64));
  VL_PY(beta, call.with_default(A::beta, to_f64));
  std::uint8_t code = 0;
  // The match is exact and case-sensitive: "sba" gives code 1, while "SBA" ends in the ValueError
  // below.
  if (*method == "croston")
    code = 0;
  else if (*method == "sba")
    code = 1;
  else if (*method == "tsb")
    code = 2;
  else
    return value_error(fmt::format("unsupported intermittent demand method {}", *method));
  // The inputs are C++ values by now, so the computation needs no Python object while detached.
  auto forecast =
      detached([&] { return local::intermittent_demand_forecast(*values, *horizon, *alpha, *beta, code); });
  if (!forecast) return fail(forecast);
  return to_py(*forecast);
}

}  // namespace venlora::py
