// The bodies each family registered, and the parsed signatures of the rows.
#include "py/runtime/registry.hpp"

#include <string>
#include <vector>

#include "py/runtime/interface.hpp"

namespace venlora::py {

namespace registry_tables {
namespace {

// The four tables run parallel to the generated rows: functions by function index, classes and
// constructors by class index, callables by a flat index across all classes. They get their full
// size up front, so registering is a plain assignment and an entry that no family fills stays
// null.
struct Tables {
  std::vector<FunctionBody> functions = std::vector<FunctionBody>(kFunctionCount);
  std::vector<ClassEntry> classes = std::vector<ClassEntry>(kClassCount);
  std::vector<CallableBody> callables = std::vector<CallableBody>(kClassCallableCount);
  std::vector<ConstructorBody> constructors = std::vector<ConstructorBody>(kClassCount);
};

// The row of one class callable; the generated identifiers are in range by
// construction, the check guards against a stale build.
std::size_t callable_row(std::uint16_t class_index, std::uint16_t local) {
  // Identifiers count callables within their class, so the class's first row is added: with
  // first_callable 40 and local 2, the result is row 42.
  const ClassRow& row = kClassRows.at(class_index);
  // A local beyond the class's count could still fall inside the flat table, on a row of the next
  // class, so the bound has to be the class's own.
  VL_ASSERT(local < row.callable_count, "a callable identifier outside its class");
  return std::size_t(row.first_callable) + local;
}

// Built on first use from what each family registers.
const Tables& tables() {
  // The registrar holds references into the local tables, so it must not outlive this initializer.
  // If a registration throws, the static stays unset and the next lookup builds it again.
  static const Tables t = [] {
    Tables t;
    Registrar r{t.functions, t.classes, t.callables, t.constructors};
    register_families(r);
    return t;
  }();
  return t;
}
}  // namespace
}  // namespace registry_tables

void Registrar::function(VectorFunctionId id, VectorBody body) { functions.at(id.index).vector = body; }
void Registrar::function(NoArgsFunctionId id, NoArgsBody body) { functions.at(id.index).noargs = body; }
void Registrar::klass(ClassId id, ClassEntry entry) {
  // This ties the name declared by the native type to the generated identifier before the entry is
  // stored.
  if (std::string_view(entry.name) != id.name)
    throw InternalFailure("a class body registered under another class: " + std::string(id.name));
  classes.at(id.index) = entry;
}
void Registrar::constructor(ConstructorId id, ConstructorBody body) { constructors.at(id.class_index) = body; }
void Registrar::method(MethodId id, MethodBody body) {
  // The plain index relies on callable_row having checked the local number. Methods and getters
  // share one numbering, and each kind fills its own member of the row.
  callables[registry_tables::callable_row(id.class_index, id.local)].vector = body;
}
void Registrar::noargs(NoArgsMethodId id, NoArgsMethodBody body) {
  callables[registry_tables::callable_row(id.class_index, id.local)].noargs = body;
}
void Registrar::getter(GetterId id, GetterBody body) {
  callables[registry_tables::callable_row(id.class_index, id.local)].getter = body;
}

// The four lookups index without a range check, so the caller must stay below the matching row
// count.
CallableBody callable_body(std::size_t g) { return registry_tables::tables().callables[g]; }
ConstructorBody constructor_body(std::size_t c) { return registry_tables::tables().constructors[c]; }
FunctionBody function_body(std::size_t index) { return registry_tables::tables().functions[index]; }
ClassEntry class_entry(std::size_t index) { return registry_tables::tables().classes[index]; }

const ArgumentSpec& callable_spec(std::size_t g) {
  static const std::vector<ArgumentSpec> specs = [] {
    std::vector<ArgumentSpec> v;
    v.reserve(kClassCallableCount);
    for (const auto& c : kClassCallables)
      v.push_back(ArgumentSpec::from_signature(c.name, c.params, kClassRows[c.class_index].name));
    return v;
  }();
  return specs[g];
}

const ArgumentSpec& constructor_spec(std::size_t c) {
  static const std::vector<ArgumentSpec> specs = [] {
    std::vector<ArgumentSpec> v;
    // A class without constructor parameters still gets a spec, parsed from an empty signature, so
    // that position and class index stay equal.
    for (const auto& row : kClassRows)
      v.push_back(ArgumentSpec::from_signature("__new__", row.constructor_params ? row.constructor_params : "", row.name));
    return v;
  }();
  return specs[c];
}

const ArgumentSpec& function_spec(std::size_t index) {
  static const std::vector<ArgumentSpec> specs = [] {
    std::vector<ArgumentSpec> s;
    s.reserve(kFunctionCount);
    for (const auto& row : kModuleFunctions) s.push_back(ArgumentSpec::from_signature(row.name, row.params));
    return s;
  }();
  return specs[index];
}

}  // namespace venlora::py
