// Type objects of the table classes: their callables come from the class
// table, each routed through its own entry point to the body registered for it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "py/runtime/interface.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {
namespace class_type_tables {
namespace {

// One out-of-line dispatcher per convention; the per-callable entry points
// only pass their index on.
PyObject* vector_dispatch(std::size_t g, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded_entry([&]() -> Outcome {
    const ArgumentSpec& spec = callable_spec(g);
    auto slots = match_vector_arguments(spec, args, PyVectorcall_NARGS(nargs), kwnames);
    if (!slots) return std::unexpected(std::move(slots.error()));
    Call call{spec, *slots};
    return callable_body(g).vector(self, call);
  });
}

PyObject* noargs_dispatch(std::size_t g, PyObject* self) {
  return guarded_entry([&]() -> Outcome { return callable_body(g).noargs(self); });
}

PyObject* getter_dispatch(std::size_t g, PyObject* self) {
  return guarded_entry([&]() -> Outcome { return callable_body(g).getter(self); });
}

PyObject* constructor_dispatch(std::size_t c, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded_entry([&]() -> Outcome {
    const ArgumentSpec& spec = constructor_spec(c);
    auto slots = match_tuple_dict_arguments(spec, args, kwargs);
    if (!slots) return std::unexpected(std::move(slots.error()));
    Call call{spec, *slots};
    return constructor_body(c)(type, call);
  });
}

template <std::size_t G>
PyObject* vector_callable_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return vector_dispatch(G, self, args, nargs, kwnames);
}
template <std::size_t G>
PyObject* noargs_callable_entry(PyObject* self, PyObject*) {
  return noargs_dispatch(G, self);
}
template <std::size_t G>
PyObject* getter_callable_entry(PyObject* self, void*) {
  return getter_dispatch(G, self);
}
template <std::size_t C>
PyObject* constructor_class_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return constructor_dispatch(C, type, args, kwargs);
}

template <std::size_t... G>
constexpr auto make_vector_entries(std::index_sequence<G...>) {
  return std::array<PyCFunctionFastWithKeywords, sizeof...(G)>{&vector_callable_entry<G>...};
}
template <std::size_t... G>
constexpr auto make_noargs_entries(std::index_sequence<G...>) {
  return std::array<PyCFunction, sizeof...(G)>{&noargs_callable_entry<G>...};
}
template <std::size_t... G>
constexpr auto make_getter_entries(std::index_sequence<G...>) {
  return std::array<getter, sizeof...(G)>{&getter_callable_entry<G>...};
}
template <std::size_t... C>
constexpr auto make_constructor_entries(std::index_sequence<C...>) {
  return std::array<newfunc, sizeof...(C)>{&constructor_class_entry<C>...};
}

constexpr auto kVectorEntries = make_vector_entries(std::make_index_sequence<kClassCallableCount>{});
constexpr auto kNoArgsEntries = make_noargs_entries(std::make_index_sequence<kClassCallableCount>{});
constexpr auto kGetterEntries = make_getter_entries(std::make_index_sequence<kClassCallableCount>{});
constexpr auto kConstructorEntries = make_constructor_entries(std::make_index_sequence<kClassCount>{});

// Everything a type object points at lives as long as the type: for ever.
struct BuiltDefinition {
  ClassDefinition def{};
  std::string doc;
  std::vector<std::string> method_docs;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getters;
};

std::unique_ptr<BuiltDefinition> build_definition(std::size_t c, destructor dealloc, Py_ssize_t basic_size) {
  const ClassRow& row = kClassRows[c];
  auto out = std::make_unique<BuiltDefinition>();
  bool has_constructor = row.constructor_params && constructor_body(c);
  if (has_constructor) out->doc = std::string(row.name) + "(" + row.constructor_params + ")\n--\n\n";
  out->method_docs.reserve(row.callable_count);
  for (std::size_t g = row.first_callable; g < std::size_t(row.first_callable) + row.callable_count; ++g) {
    const ClassCallableRow& r = kClassCallables[g];
    CallableBody body = callable_body(g);
    if (r.kind == CallableKind::Getter) {
      if (body.getter) out->getters.push_back({r.name, kGetterEntries[g], nullptr, nullptr, nullptr});
      continue;
    }
    if (!body.vector && !body.noargs) continue;
    std::string params = r.params;
    std::string receiver = r.kind == CallableKind::ClassMethod ? "$cls" : r.kind == CallableKind::StaticMethod ? "" : "$self";
    std::string list = receiver.empty() ? params : params.empty() ? receiver : receiver + ", " + params;
    std::string doc = std::string(r.name) + "(" + list + ")\n--\n\n" + (r.prose ? r.prose : "");
    out->method_docs.push_back(std::move(doc));
    PyMethodDef def{};
    def.ml_name = r.name;
    def.ml_doc = out->method_docs.back().c_str();
    if (r.kind == CallableKind::NoArgsMethod) {
      def.ml_meth = kNoArgsEntries[g];
      def.ml_flags = METH_NOARGS;
    } else {
      def.ml_meth = as_cfunction(kVectorEntries[g]);
      def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
      if (r.kind == CallableKind::ClassMethod) def.ml_flags |= METH_CLASS;
      if (r.kind == CallableKind::StaticMethod) def.ml_flags |= METH_STATIC;
    }
    out->methods.push_back(def);
  }
  out->methods.push_back({nullptr, nullptr, 0, nullptr});
  out->getters.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  out->def = ClassDefinition{row.name,
                             has_constructor ? out->doc.c_str() : nullptr,
                             has_constructor ? kConstructorEntries[c] : nullptr,
                             dealloc,
                             basic_size,
                             out->methods.data(),
                             out->getters.data(),
                             row.native_type_path};
  return out;
}

}  // namespace
}  // namespace class_type_tables

const ClassDefinition& table_class_definition(const char* name, destructor dealloc, Py_ssize_t basic_size) {
  using namespace class_type_tables;
  static std::mutex mutex;
  static std::vector<std::unique_ptr<BuiltDefinition>> built(kClassCount);
  std::size_t c = 0;
  while (c < kClassCount && std::string_view(kClassRows[c].name) != name) ++c;
  VL_ASSERT(c < kClassCount, "a class that is not in the class table");
  // Pure C++ work under a plain mutex: no interpreter call happens inside.
  std::lock_guard lock(mutex);
  if (!built[c]) built[c] = build_definition(c, dealloc, basic_size);
  return built[c]->def;
}

}  // namespace venlora::py
