#pragma once
// The one course of every deep_ function, as data: a row of argument kinds,
// in parameter order, and a model call. All arguments are converted first
// (the first failure ends the call), then the JSON texts are parsed in the
// row's order while attached (the first failure ends the call, later texts
// unread), then the model runs, detached for a released function, on values
// the call owns, which are dropped before the thread attaches again. The
// model's text comes back as a str.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/deep/records_json.hpp"
#include "neural/deep/widths.hpp"
#include "py/neural/errors.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/interface_ids.hpp"
#include "py/runtime/results.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py::deep_course {

// Each kind converts its argument (convert) and then gives the model's value
// (finish, once every argument converted): the parsed record for a JSON
// text, the converted value itself otherwise. Both write into slots the
// course holds, since every value kind is default-constructible.
using Failure = std::optional<PendingException>;

template <class T>
Failure into(PyResult<T>&& r, T& out) {
  if (!r) return std::move(r.error());
  out = std::move(*r);
  return std::nullopt;
}

// The value of a kind without a finish of its own: the converted argument.
template <class K>
Failure finish_value(typename K::Converted&& v, typename K::Value& out) {
  if constexpr (requires { K::finish(std::move(v), out); }) {
    return K::finish(std::move(v), out);
  } else {
    out = std::move(v);
    return std::nullopt;
  }
}

// A str (bytes and everything else refused).
struct Text {
  using Converted = std::string;
  using Value = Converted;
  RequiredArg arg;
  Failure convert(const Call& c, std::string& out) const { return into(c.required(arg, to_text), out); }
};

// A str or None (omitted means None).
struct OptionalText {
  using Converted = std::optional<std::string>;
  using Value = Converted;
  NoneDefaultArg arg;
  Failure convert(const Call& c, std::optional<std::string>& out) const {
    return into(c.optional(arg, to_text), out);
  }
};

// Any sequence but a str, of floats.
struct Floats {
  using Converted = std::vector<double>;
  using Value = Converted;
  RequiredArg arg;
  Failure convert(const Call& c, std::vector<double>& out) const { return into(c.required(arg, to_f64_list), out); }
};

// An unsigned integer with a default; None is refused.
struct Unsigned {
  using Converted = std::uint64_t;
  using Value = Converted;
  DefaultArg<std::uint64_t> arg;
  Failure convert(const Call& c, std::uint64_t& out) const { return into(c.with_default(arg, to_u64), out); }
};

// A str holding one JSON value of Record, read by Read: the deep records'
// reader unless the record has a reader of its own.
template <class Record, json::JsonStatus (*Read)(std::string_view, Record&) = neural::deep::read_deep_json<Record>>
struct Json {
  using Converted = std::string;
  using Value = Record;
  RequiredArg arg;
  Failure convert(const Call& c, std::string& out) const { return into(c.required(arg, to_text), out); }
  static Failure finish(std::string&& text, Record& out) {
    auto read = Read(text, out);
    if (!read) return map_json_error(std::move(read.error()));
    return std::nullopt;
  }
};

// A deep artifact whose widths disagree (widths.hpp), refused as it is
// read, before any later text is.
template <class Record>
Failure refuse_disagreeing_widths(const Record& artifact) {
  auto widths = neural::deep::check_artifact_widths(artifact);
  if (!widths) return map_neural_error(std::move(widths.error()));
  return std::nullopt;
}

// The text of a deep artifact: read as Json, then refused when its widths
// disagree.
template <class Record, json::JsonStatus (*Read)(std::string_view, Record&) = neural::deep::read_deep_json<Record>>
struct Artifact : Json<Record, Read> {
  static Failure finish(std::string&& text, Record& out) {
    if (auto failure = Json<Record, Read>::finish(std::move(text), out)) return failure;
    return refuse_disagreeing_widths(out);
  }
};

enum class Work : std::uint8_t { released, attached };

inline std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// `model` takes the values by rvalue reference in row order and returns a
// result holding what `make` turns into the Python object.
template <Work Mode, class Make, class Model, class... Kinds>
Outcome run_as(const Call& call, Make&& make, Model&& model, Kinds... kinds) {
  const std::tuple<Kinds...> row{kinds...};
  std::tuple<typename Kinds::Converted...> converted;
  std::tuple<typename Kinds::Value...> values;
  Failure failure;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Each pass stops at its first failure.
    (void)(... && !(failure = std::get<I>(row).convert(call, std::get<I>(converted))));
    if (failure) return;
    (void)(... && !(failure = finish_value<std::tuple_element_t<I, std::tuple<Kinds...>>>(
                        std::move(std::get<I>(converted)), std::get<I>(values))));
  }(std::index_sequence_for<Kinds...>{});
  if (failure) return std::unexpected(std::move(*failure));
  auto work = [&] {
    auto owned = std::move(values);
    return std::apply([&](auto&... v) { return model(std::move(v)...); }, owned);
  };
  if constexpr (Mode == Work::released) {
    VL_PY(out, detached(work));
    return make(*out);
  } else {
    VL_PY(out, work());
    return make(*out);
  }
}

// The same with a text for a result.
template <Work Mode, class Model, class... Kinds>
Outcome run(const Call& call, Model&& model, Kinds... kinds) {
  return run_as<Mode>(call, [](const auto& text) { return new_str(text); }, std::forward<Model>(model), kinds...);
}

}  // namespace venlora::py::deep_course
