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

}  // namespace venlora::json
