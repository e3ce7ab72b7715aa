#pragma once
// The module's public interface as rows, generated from interface/*.toml into
// the build tree (py/interface/tables.cpp): every function and class with its
// signature, and the fixed order in which the names are registered.
#include <array>
#include <cstddef>
#include <cstdint>

#include "py/interface/counts.hpp"

namespace venlora::py {

struct ModuleFunctionRow {
  const char* name;
  const char* params;  // the parameter list of the signature line; "" for no-argument functions
  const char* doc;     // the documentation proper, or null
};

enum class CallableKind : std::uint8_t { Method, NoArgsMethod, ClassMethod, StaticMethod, Getter };

struct ClassCallableRow {
  std::uint16_t class_index;
  CallableKind kind;
  bool exclusive;      // takes its instance exclusively
  const char* name;
  const char* params;  // the signature's parameters without $self / $cls
  const char* prose;   // the documentation proper, or null
};

struct ClassRow {
  const char* name;
  const char* constructor_params;  // null: no constructor
  const char* native_type_path;    // thread-bound classes only
  std::uint16_t first_callable;    // into kClassCallables
  std::uint16_t callable_count;
};

struct Registration {
  bool is_class;
  std::size_t index;  // into kModuleFunctions or kClassRows
};

extern const std::array<ModuleFunctionRow, kFunctionCount> kModuleFunctions;
extern const std::array<ClassRow, kClassCount> kClassRows;
extern const std::array<ClassCallableRow, kClassCallableCount> kClassCallables;
extern const std::array<Registration, kRegistrationCount> kRegistrationOrder;

}  // namespace venlora::py
