#pragma once
// The module's public interface as data: the 152 functions with their
// signature lines, the 72 classes, and the fixed order in which the 224 names
// are registered. A name is registered only once its body exists.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "py/args.hpp"
#include "py/classes.hpp"

namespace venlora::py {

using VectorBody = Outcome (*)(PyObject* module, const Call& call);
using NoArgsBody = Outcome (*)(PyObject* module);

struct ModuleFunctionRow {
  const char* name;
  const char* params;  // the parameter list of the signature line; "" for no-argument functions
};

inline constexpr std::size_t kFunctionCount = 152;
inline constexpr std::size_t kClassCount = 72;
inline constexpr std::size_t kRegistrationCount = kFunctionCount + kClassCount;

extern const std::array<ModuleFunctionRow, kFunctionCount> kModuleFunctions;
extern const std::array<const char*, kClassCount> kClassNames;

// The body of each function, or null while it is not built.
struct FunctionBody {
  VectorBody vector = nullptr;
  NoArgsBody noargs = nullptr;
};
FunctionBody function_body(std::size_t index);
const char* function_documentation(std::size_t index);  // the documentation proper, or null

// The type-object data of each class, or nulls while its bodies are not built.
struct ClassEntry {
  const ClassDefinition& (*definition)() = nullptr;
  ClassTypeCell* cell = nullptr;
};
ClassEntry class_entry(std::size_t index);

template <class T>
ClassEntry class_entry_of() {
  return {&class_definition<T>, &PyClass<T>::cell};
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

// What each family of bodies registers: it fills its own rows, found by name.
struct Registrar {
  std::vector<FunctionBody>& functions;
  std::vector<ClassEntry>& classes;
  std::vector<CallableBody>& callables;
  std::vector<ConstructorBody>& constructors;
  void function(std::string_view name, VectorBody body);
  void function(std::string_view name, NoArgsBody body);
  void klass(std::string_view name, ClassEntry entry);
  void constructor(std::string_view class_name, ConstructorBody body);
  void method(std::string_view class_name, std::string_view name, MethodBody body);
  void noargs(std::string_view class_name, std::string_view name, NoArgsMethodBody body);
  void getter(std::string_view class_name, std::string_view name, GetterBody body);
};
void register_metric_bodies(Registrar& r);    // functions/
void register_forecast_bodies(Registrar& r);  // classes/forecast_*
void register_booster_bodies(Registrar& r);   // classes/booster_*
void register_rank_metric_bodies(Registrar& r);  // booster/rank_metrics

// Registration order: functions and classes interleaved.
struct Registration {
  bool is_class;
  std::size_t index;  // into kModuleFunctions or kClassNames
};
std::array<Registration, kRegistrationCount> registration_order();

// The parsed parameter descriptions, one per function (built on first use).
const ArgumentSpec& function_spec(std::size_t index);

}  // namespace venlora::py
