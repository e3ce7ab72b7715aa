#pragma once
// The light face of the record engine: the codec template a record's
// `<record>_json.hpp` header specialises with declared static read /
// from_value / write, defined in a .cpp file that includes record.hpp. Headers
// included widely see only these declarations, never the engine itself.
#include "support/json/error.hpp"
#include "support/result.hpp"

namespace venlora::json {

using JsonStatus = Status<JsonError>;
template <class T>
using JsonResult = Result<T, JsonError>;

class Reader;
class Writer;
struct Value;

template <class T, class Enable = void>
struct Codec;

template <class T>
struct RecordTraits;
template <class E>
struct UnitEnumTraits;
template <class V>
struct EnumTraits;
// A struct whose JSON form is that of its one member (a variant wrapped for
// its methods): static constexpr auto member = &T::value.
template <class T>
struct TransparentTraits;

// The codec of a record or enumeration whose traits live in its .cpp file:
//   header:  template <> struct Codec<R> : DeclaredCodec<R> {};
//            extern template struct DeclaredCodec<R>;
//   .cpp:    the traits of R, then  template struct DeclaredCodec<R>;
// (the .cpp includes record.hpp, which defines these members from the traits).
template <class T>
struct DeclaredCodec {
  static JsonStatus read(Reader& r, T& out);
  static JsonStatus from_value(const Value& v, T& out);
  static void write(Writer& w, const T& v);
};

}  // namespace venlora::json
