#pragma once
// The public class interface as data: every class with its constructor
// signature and its callables in table order.
#include <array>
#include <cstdint>

namespace venlora::py {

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
  std::uint16_t first_callable;
  std::uint16_t callable_count;
};

inline constexpr std::size_t kClassCallableCount = 543;
extern const std::array<ClassCallableRow, kClassCallableCount> kClassCallables;
extern const std::array<ClassRow, 72> kClassRows;

}  // namespace venlora::py
