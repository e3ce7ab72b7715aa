#pragma once
// What the generated per-family headers (py/interface/<family>.hpp) are made
// of: the identifiers bodies register under, and the named argument positions
// with their defaults. Only the generator writes values of these types, so a
// body can name only a callable and a parameter the interface has.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace venlora::py {

struct VectorFunctionId {
  std::uint16_t index;
  std::string_view name;
};
struct NoArgsFunctionId {
  std::uint16_t index;
  std::string_view name;
};
struct ClassId {
  std::uint16_t index;
  std::string_view name;
};
struct ConstructorId {
  std::uint16_t class_index;
};
// A class callable: its class and its position among the class's callables.
// Methods, class methods and static methods share the vector calling convention.
struct MethodId {
  std::uint16_t class_index, local;
};
struct NoArgsMethodId {
  std::uint16_t class_index, local;
};
struct GetterId {
  std::uint16_t class_index, local;
};

// A parameter's position in its signature, by how it may be absent.
struct RequiredArg {
  std::size_t index;
};
struct NoneDefaultArg {  // "=None": None and absence both mean not given
  std::size_t index;
};
template <class T>
struct DefaultArg {  // any other default, as a typed constant
  std::size_t index;
  T value;
};

}  // namespace venlora::py
