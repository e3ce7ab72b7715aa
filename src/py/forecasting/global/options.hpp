#pragma once
// Conversions of the lag-model keyword options and the way their failures
// reach Python: a check of the options with its text alone, a core error
// with its display text.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/forecasting/global/lag_model_options.hpp"
#include "py/booster/dataset_args.hpp"  // to_u64_list
#include "py/runtime/args.hpp"

namespace venlora::py {

// Integers in 0..=255.
PyResult<std::vector<std::uint8_t>> to_percent_list(PyObject* o);
// A dict of str keys and sequences of floats, ordered by name.
PyResult<std::map<std::string, std::vector<double>>> to_indicator_map(PyObject* o);

// The booster family's splitter names.
core::forecasting::SplitterParser splitter_parser();

PendingException option_error(core::forecasting::LagOptionError error);

}  // namespace venlora::py
