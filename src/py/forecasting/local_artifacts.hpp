#pragma once
// save and load of the two naive classes through the generic artifact
// methods: the bare core record as compact JSON, written whole through a
// sibling temporary file and read back as taken (prediction checks what it
// relies on). Reading and writing fail with RuntimeError, parsing with
// ValueError, each text naming the class.
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "forecasting/local/forecasters/naive_json.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace naive_artifacts {

template <class F>
json::ArtifactStatus save(const F& model, const std::string& path) {
  return local::save_artifact(path, model);
}

template <class F>
json::ArtifactResult<F> load(const std::string& path) {
  return local::load_artifact(std::type_identity<F>{}, path);
}

template <class F>
struct Options {
  static PendingException save_error(const json::ArtifactError& e) {
    return runtime_error(fmt::format("failed to write {} artifact: {}", PyClass<F>::name, e.message())).error();
  }
  static PendingException load_error(const json::ArtifactError& e) {
    const auto text = fmt::format("failed to {} {} artifact: {}", e.is_io() ? "read" : "parse", PyClass<F>::name,
                                  e.message());
    return (e.is_io() ? runtime_error(text) : value_error(text)).error();
  }
};

}  // namespace naive_artifacts

template <class F, class Ids>
void register_naive_artifacts(Registrar& r) {
  using O = naive_artifacts::Options<F>;
  r.method(Ids::save, save_method<F, kWhole, naive_artifacts::save<F>, Ids::save_args::path, O>);
  r.method(Ids::load, load_method<naive_artifacts::load<F>, kWhole, Ids::load_args::path, O>);
}

}  // namespace venlora::py
