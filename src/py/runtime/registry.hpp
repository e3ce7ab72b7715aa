#pragma once
// The bodies attached to the interface: each family registers its bodies under
// the generated identifiers of its callables (py/interface/<family>.hpp), so a
// body for a callable the interface lacks does not compile. The rows
// themselves are generated from interface/*.toml (py/runtime/interface.hpp).
#include <cstddef>
#include <vector>

#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/interface_ids.hpp"

namespace venlora::py {

using VectorBody = Outcome (*)(PyObject* module, const Call& call);
using NoArgsBody = Outcome (*)(PyObject* module);

// The body of each function, or null while it is not built.
struct FunctionBody {
  VectorBody vector = nullptr;
  NoArgsBody noargs = nullptr;
};
FunctionBody function_body(std::size_t index);

// The type-object data of each class, or nulls while its bodies are not built.
struct ClassEntry {
  const ClassDefinition& (*definition)() = nullptr;
  ClassTypeCell* cell = nullptr;
  const char* name = nullptr;  // the Python name the native type declares
};
ClassEntry class_entry(std::size_t index);

template <class T>
ClassEntry class_entry_of() {
  return {&class_definition<T>, &PyClass<T>::cell, PyClass<T>::name};
}

// The body of one class callable (one of the three, by its kind).
struct CallableBody {
  MethodBody vector = nullptr;       // methods with parameters, class and static methods
  NoArgsMethodBody noargs = nullptr;  // methods without parameters
  GetterBody getter = nullptr;
};
CallableBody callable_body(std::size_t callable_index);
ConstructorBody constructor_body(std::size_t class_index);
const ArgumentSpec& callable_spec(std::size_t callable_index);
const ArgumentSpec& constructor_spec(std::size_t class_index);
// The parsed parameter descriptions, one per function (built on first use).
const ArgumentSpec& function_spec(std::size_t index);

// What each family registers, under the generated identifiers.
struct Registrar {
  std::vector<FunctionBody>& functions;
  std::vector<ClassEntry>& classes;
  std::vector<CallableBody>& callables;
  std::vector<ConstructorBody>& constructors;
  void function(VectorFunctionId id, VectorBody body);
  void function(NoArgsFunctionId id, NoArgsBody body);
  void klass(ClassId id, ClassEntry entry);
  void constructor(ConstructorId id, ConstructorBody body);
  void method(MethodId id, MethodBody body);
  void noargs(NoArgsMethodId id, NoArgsMethodBody body);
  void getter(GetterId id, GetterBody body);
};

// Every family's registrar, called once in the order of the family list.
void register_families(Registrar& r);

}  // namespace venlora::py
