#pragma once
// Record mapping: a record declares its members once and gets reading in
// object form ({"key": value, ...}) and sequence form ([value, ...] in
// declaration order) from a text or file stream without a value tree, the
// same acceptance rules from a parsed generic value, and writing in its
// declaration order (compact or pretty).
//
// Declaring a record:
//
//   struct Leaf { double value = 0.0; std::uint64_t count = 0; std::optional<std::string> tag;
//                 std::vector<double> weights; };
//   template <> struct venlora::json::RecordTraits<Leaf> {
//     static constexpr std::string_view name = "Leaf";  // "struct Leaf" in messages
//     static constexpr auto fields = std::tuple{
//         json::required("value", &Leaf::value),                 // f64
//         json::required<json::U64Codec>("count", &Leaf::count), // "u64" in messages (default "usize")
//         json::optional("tag", &Leaf::tag),                     // absent or null: none
//         json::defaulted("weights", &Leaf::weights),            // absent: the member initializer
//     };
//   };
//
// then json::parse_json_text<Leaf>(text), json::read_json_stream<Leaf>(file)
// (FILE* kept by the caller, or a FilePtr that is closed on return),
// json::from_value<Leaf>(value), json::to_json<Leaf>(leaf, Layout::pretty),
// json::to_value(leaf), Codec<Leaf>::write(writer, leaf) inside a larger
// document, and Leaf is usable as a member type of other records
// (std::vector<Leaf>, std::optional<Leaf>, std::map<std::string, Leaf>, ...).
// defaulted(key, member, [] { return ...; }) runs a default operation only
// when the member is absent; optional_omitted(...) is left out of the written
// object when it holds none, defaulted_omitted(...) when it holds none or is
// empty (anything with empty()). A member type with its own rules is a struct
// with static read / from_value / write, passed as required<MyCodec>(...);
// NullAsDefaultCodec<T> reads null as T{} for a member held in place;
// VecCodec<T, E>, OptionalCodec<T, E> and MapCodec<K, T, E> take the codec of
// their elements (a map of NullableF64Codec values keeps NaN as null).
// `static constexpr bool duplicate_at_key_end = true;` in the traits reports a
// repeated member where its key ends rather than at the next byte.
// flatten(&Owner::sub, RecordTraits<Sub>::fields) lists an embedded record's
// members among the owner's own (std::tuple_cat them in the JSON order).
//
// Where to declare: a record's light header `<record>_json.hpp` (beside the
// record's own header) declares its codec from support/json/codec.hpp
//   template <> struct Codec<Leaf> : DeclaredCodec<Leaf> {};
//   extern template struct DeclaredCodec<Leaf>;
// and its .cpp file, the only one that needs this header, holds the traits
// and `template struct DeclaredCodec<Leaf>;`. TransparentTraits<T> gives a
// struct that wraps one variant member the variant's form.
//
// Rules: object form members in any order, keys matched exactly, unknown
// keys skipped with their whole value (any depth, no nesting budget unless
// ReadOptions::count_skipped_nesting is given), a
// known key twice "duplicate field `k`", an absent required member "missing
// field `k`" (the first in declaration order); sequence form in declaration
// order, a short array taking the defaults of defaulted members and failing
// at the first other member with "invalid length n, expected struct Name
// with N elements", a longer one with "trailing characters". An optional
// member may be absent from the object form, but the sequence form must
// reach it unless it is declared defaulted. Null never selects a default.
//
// Member types and their words in messages: double "f64", float "f32",
// std::uint64_t "usize" (U64Codec: "u64"), std::uint32_t "u32",
// std::int64_t "i64", std::int32_t "i32", std::int8_t "i8", bool
// "a boolean", std::string "a string", std::vector<T> "a sequence",
// std::pair<A, B> "a tuple of size 2", std::array<T, N> "an array of length
// N", std::optional<T> (the word of T), records "struct <Name>", Value (any).
//
// Unit enumerations (enum class) declare UnitEnumTraits<E> with their names;
// enumerations with data are std::variant types declaring EnumTraits<V>:
// each alternative is a unit tag (an empty struct, or one derived from
// json::UnitVariant), a record declared with struct_variant = true (struct
// variant) or any other member type, records included (newtype variant). Written externally tagged: unit variants as
// strings, the others as {"Name": body}.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/codec.hpp"
#include "support/json/reader.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::json {

enum class Presence : std::uint8_t { required, optional, defaulted };

// A failure on the value path: no position.
inline JsonError value_error(std::string description) { return JsonError{std::move(description), 0, 0}; }
// "null", "boolean `true`", "integer `3`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string found_value(const Value& v);
JsonError value_invalid_type(const Value& v, std::string_view expected);
JsonError value_invalid_value(const Value& v, std::string_view expected);
// "invalid length <n>, expected <shape>"
std::string invalid_length_text(std::size_t n, std::string_view shape);
// "struct Name with N elements" ("with 1 element").
std::string record_length_shape(std::string_view expected, std::size_t count);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);
// A tag whose value names a variant, read from text: a JSON string (else
// "invalid type: ..., expected variant identifier") matched exactly against
// `names`; the index of the match, or "unknown variant `x`, expected ...".
JsonResult<std::size_t> read_variant_identifier(Reader& r, std::span<const std::string_view> names);
// "unknown variant `x`, expected ..."
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);


template <class T>
concept HasRecordTraits = requires { RecordTraits<T>::fields; };
template <class T>
concept HasUnitEnumTraits = requires { UnitEnumTraits<T>::variants; };
template <class T>
concept HasEnumTraits = requires { EnumTraits<T>::variants; };

// ------------------------------------------------------------------ scalars

template <>
struct Codec<double> {
  static constexpr std::string_view word = "f64";
  static JsonStatus read(Reader& r, double& out) { return r.read_f64(out); }
  static JsonStatus from_value(const Value& v, double& out) {
    if (!v.is_number()) return std::unexpected(value_invalid_type(v, word));
    out = v.number_as_f64();
    return {};
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

// A 64-bit float member that may legitimately be non-finite (a missing value
// kept as NaN): written as null when not finite, and null reads back as NaN.
struct NullableF64Codec {
  static constexpr std::string_view word = "f64";
  static JsonStatus read(Reader& r, double& out) {
    bool is_null = VL_TRY(r.read_null());
    if (is_null) {
      out = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    return r.read_f64(out);
  }
  static JsonStatus from_value(const Value& v, double& out) {
    if (v.is_null()) {
      out = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    return Codec<double>::from_value(v, out);
  }
  static void write(Writer& w, double v) {
    if (std::isfinite(v))
      w.f64(v);
    else
      w.null();
  }
};

template <>
struct Codec<float> {
  static constexpr std::string_view word = "f32";
  static JsonStatus read(Reader& r, float& out) { return r.read_f32(out); }
  static JsonStatus from_value(const Value& v, float& out);
  static void write(Writer& w, float v) { w.f32(v); }
};

// Unsigned integers up to Max, named Word in messages.
template <std::uint64_t Max, class Word>
struct UnsignedCodec {
  static constexpr std::string_view word = Word::text;
  template <class T>
  static JsonStatus read(Reader& r, T& out) {
    std::uint64_t v = 0;
    VL_CHECK(r.read_unsigned(v, Max, word));
    out = static_cast<T>(v);
    return {};
  }
  template <class T>
  static JsonStatus from_value(const Value& v, T& out) {
    if (v.is_u64()) {
      if (v.as_u64() > Max) return std::unexpected(value_invalid_value(v, word));
      out = static_cast<T>(v.as_u64());
      return {};
    }
    if (v.is_i64()) return std::unexpected(value_invalid_value(v, word));
    return std::unexpected(value_invalid_type(v, word));
  }
  template <class T>
  static void write(Writer& w, T v) {
    w.u64(static_cast<std::uint64_t>(v));
  }
};

template <std::int64_t Min, std::int64_t Max, class Word>
struct SignedCodec {
  static constexpr std::string_view word = Word::text;
  template <class T>
  static JsonStatus read(Reader& r, T& out) {
    std::int64_t v = 0;
    VL_CHECK(r.read_signed(v, Min, Max, word));
    out = static_cast<T>(v);
    return {};
  }
  template <class T>
  static JsonStatus from_value(const Value& v, T& out) {
    if (v.is_u64()) {
      if (v.as_u64() > static_cast<std::uint64_t>(Max)) return std::unexpected(value_invalid_value(v, word));
      out = static_cast<T>(v.as_u64());
      return {};
    }
    if (v.is_i64()) {
      if (v.as_i64() < Min || v.as_i64() > Max) return std::unexpected(value_invalid_value(v, word));
      out = static_cast<T>(v.as_i64());
      return {};
    }
    return std::unexpected(value_invalid_type(v, word));
  }
  template <class T>
  static void write(Writer& w, T v) {
    w.i64(static_cast<std::int64_t>(v));
  }
};

namespace words {
struct Usize { static constexpr std::string_view text = "usize"; };
struct U64 { static constexpr std::string_view text = "u64"; };
struct U32 { static constexpr std::string_view text = "u32"; };
struct U16 { static constexpr std::string_view text = "u16"; };
struct U8 { static constexpr std::string_view text = "u8"; };
struct I64 { static constexpr std::string_view text = "i64"; };
struct I32 { static constexpr std::string_view text = "i32"; };
struct I8 { static constexpr std::string_view text = "i8"; };
}  // namespace words

using UsizeCodec = UnsignedCodec<UINT64_MAX, words::Usize>;
using U64Codec = UnsignedCodec<UINT64_MAX, words::U64>;
using U32Codec = UnsignedCodec<UINT32_MAX, words::U32>;

template <> struct Codec<unsigned long> : UsizeCodec {};
template <> struct Codec<unsigned long long> : UsizeCodec {};
template <> struct Codec<std::uint32_t> : U32Codec {};
template <> struct Codec<std::uint16_t> : UnsignedCodec<UINT16_MAX, words::U16> {};
template <> struct Codec<std::uint8_t> : UnsignedCodec<UINT8_MAX, words::U8> {};
template <> struct Codec<long> : SignedCodec<INT64_MIN, INT64_MAX, words::I64> {};
template <> struct Codec<long long> : SignedCodec<INT64_MIN, INT64_MAX, words::I64> {};
template <> struct Codec<std::int32_t> : SignedCodec<INT32_MIN, INT32_MAX, words::I32> {};
template <> struct Codec<std::int8_t> : SignedCodec<INT8_MIN, INT8_MAX, words::I8> {};

template <>
struct Codec<bool> {
  static constexpr std::string_view word = "a boolean";
  static JsonStatus read(Reader& r, bool& out) { return r.read_bool(out); }
  static JsonStatus from_value(const Value& v, bool& out) {
    if (!v.is_bool()) return std::unexpected(value_invalid_type(v, word));
    out = v.as_bool();
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view word = "a string";
  static JsonStatus read(Reader& r, std::string& out) { return r.read_string(out); }
  static JsonStatus from_value(const Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(value_invalid_type(v, word));
    out = v.as_string();
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Value> {
  static JsonStatus read(Reader& r, Value& out) { return read_value(r, out); }
  static JsonStatus from_value(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// ------------------------------------------------------------------ containers

template <class T, class E = Codec<T>>
struct VecCodec {
  static constexpr std::string_view word = "a sequence";
  static JsonStatus read(Reader& r, std::vector<T>& out) {
    out.clear();
    return r.read_array(word, [&](Reader& rr) { return read_element(rr, out); });
  }
  static JsonStatus from_value(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return std::unexpected(value_invalid_type(v, word));
    out.clear();
    out.reserve(v.size());
    for (const Value& e : v.as_array()) {
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        VL_CHECK(E::from_value(e, b));
        out.push_back(b);
      } else {
        VL_CHECK(E::from_value(e, out.emplace_back()));
      }
    }
    return {};
  }
  static JsonStatus read_element(Reader& r, std::vector<T>& out) {
    // std::vector<bool> hands out proxies, not references.
    if constexpr (std::is_same_v<T, bool>) {
      bool b = false;
      VL_CHECK(E::read(r, b));
      out.push_back(b);
      return {};
    } else {
      return E::read(r, out.emplace_back());
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) E::write(w, e);
    w.end_array();
  }
};
template <class T>
struct Codec<std::vector<T>> : VecCodec<T> {};

template <class T, class E = Codec<T>>
struct OptionalCodec {
  static JsonStatus read(Reader& r, std::optional<T>& out) {
    bool is_null = VL_TRY(r.read_null());
    if (is_null) {
      out.reset();
      return {};
    }
    return E::read(r, out.emplace());
  }
  static JsonStatus from_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return E::from_value(v, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      E::write(w, *v);
    else
      w.null();
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// A member held in place whose null reads as its default value (T{}).
template <class T, class E = Codec<T>>
struct NullAsDefaultCodec {
  static JsonStatus read(Reader& r, T& out) {
    bool is_null = VL_TRY(r.read_null());
    if (is_null) {
      out = T{};
      return {};
    }
    return E::read(r, out);
  }
  static JsonStatus from_value(const Value& v, T& out) {
    if (v.is_null()) {
      out = T{};
      return {};
    }
    return E::from_value(v, out);
  }
  static void write(Writer& w, const T& v) { E::write(w, v); }
};

// Fixed-length arrays of exactly N elements, read by element index.
JsonStatus read_fixed_elements(Reader& r, std::size_t n, std::string_view shape, void* ctx,
                               JsonStatus (*element)(void*, Reader&, std::size_t));

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  // Built on first use (thread-safe), not during static initialisation.
  static const std::string& word() {
    static const std::string w = "an array of length " + std::to_string(N);
    return w;
  }
  static JsonStatus read(Reader& r, std::array<T, N>& out) {
    return read_fixed_elements(r, N, word(), &out, [](void* ctx, Reader& rr, std::size_t i) {
      return Codec<T>::read(rr, (*static_cast<std::array<T, N>*>(ctx))[i]);
    });
  }
  static JsonStatus from_value(const Value& v, std::array<T, N>& out) {
    if (!v.is_array()) return std::unexpected(value_invalid_type(v, word()));
    if (v.size() < N) return std::unexpected(value_error(invalid_length_text(v.size(), word())));
    if (v.size() > N) return std::unexpected(value_error(invalid_length_text(v.size(), "fewer elements in array")));
    for (std::size_t i = 0; i < N; ++i) VL_CHECK(Codec<T>::from_value(v.as_array()[i], out[i]));
    return {};
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view word = "a tuple of size 2";
  static JsonStatus read(Reader& r, std::pair<A, B>& out) {
    return read_fixed_elements(r, 2, word, &out, [](void* ctx, Reader& rr, std::size_t i) {
      auto& p = *static_cast<std::pair<A, B>*>(ctx);
      return i == 0 ? Codec<A>::read(rr, p.first) : Codec<B>::read(rr, p.second);
    });
  }
  static JsonStatus from_value(const Value& v, std::pair<A, B>& out) {
    if (!v.is_array()) return std::unexpected(value_invalid_type(v, word));
    if (v.size() < 2) return std::unexpected(value_error(invalid_length_text(v.size(), word)));
    if (v.size() > 2) return std::unexpected(value_error(invalid_length_text(v.size(), "fewer elements in array")));
    VL_CHECK(Codec<A>::from_value(v.as_array()[0], out.first));
    return Codec<B>::from_value(v.as_array()[1], out.second);
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

// Maps are objects: text keys as they are, integer keys as their decimal
// text; written in the map's (ascending) order. A repeated key keeps its
// last value.
template <class K, class T, class E = Codec<T>>
struct MapCodec {
  static constexpr std::string_view word = "a map";
  static JsonStatus key_from_text(std::string_view text, K& key) {
    if constexpr (std::is_same_v<K, std::string>) {
      key.assign(text);
      return {};
    } else {
      static_assert(std::is_integral_v<K>, "map keys are strings or integers");
      auto r = std::from_chars(text.data(), text.data() + text.size(), key);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty() || text[0] == '+')
        return std::unexpected(value_error("invalid type: " + found_string(text) + ", expected an integer map key"));
      return {};
    }
  }
  static JsonStatus read(Reader& r, std::map<K, T>& out) {
    out.clear();
    VL_CHECK(r.begin_object(word));
    bool first = true;
    std::string_view key_text;
    for (;;) {
      bool more = VL_TRY(r.next_key(first, key_text));
      if (!more) return {};
      K key{};
      if (auto s = key_from_text(key_text, key); !s) return std::unexpected(r.error(s.error().description));
      VL_CHECK(r.expect_colon());
      VL_CHECK(E::read(r, out[key]));
    }
  }
  static JsonStatus from_value(const Value& v, std::map<K, T>& out) {
    if (!v.is_object()) return std::unexpected(value_invalid_type(v, word));
    out.clear();
    for (const auto& [k, e] : v.as_object()) {
      K key{};
      VL_CHECK(key_from_text(k, key));
      VL_CHECK(E::from_value(e, out[key]));
    }
    return {};
  }
  static void write(Writer& w, const std::map<K, T>& m) {
    w.begin_object();
    for (const auto& [k, e] : m) {
      if constexpr (std::is_same_v<K, std::string>) {
        w.key(k);
      } else {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, k);
        w.key(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
      }
      E::write(w, e);
    }
    w.end_object();
  }
};
template <class K, class T>
struct Codec<std::map<K, T>> : MapCodec<K, T> {};

// ------------------------------------------------------------------ records

// The run-time shape of a record: its expectation text ("struct Leaf"),
// keys and presences in declaration order.
struct RecordShape {
  std::string_view expected;
  std::span<const std::string_view> keys;
  std::span<const Presence> presence;
  // A repeated member is reported where its key ends instead of at the
  // first byte after it that is not whitespace.
  bool duplicate_at_key_end = false;
};

using ReadMemberFn = JsonStatus (*)(void* ctx, Reader& r, std::size_t index);
using MemberFromValueFn = JsonStatus (*)(void* ctx, const Value& v, std::size_t index);
using AbsentMemberFn = void (*)(void* ctx, std::size_t index);

// Reads a record body in object or sequence form. read_member reads member
// `index` from the reader; absent is called for each defaulted or optional
// member that the input left out. A member key not in the shape is skipped.
JsonStatus read_record_stream(Reader& r, const RecordShape& shape, void* ctx, ReadMemberFn read_member,
                              AbsentMemberFn absent);
JsonStatus read_record_value(const Value& v, const RecordShape& shape, void* ctx, MemberFromValueFn from_value,
                             AbsentMemberFn absent);

// The same with callables, for records read by hand (members that need
// their own checks, recursive records):
//   static constexpr std::string_view kKeys[] = {"feature", "threshold"};
//   static constexpr Presence kPresence[] = {Presence::required, Presence::defaulted};
//   RecordShape shape{"struct Cut", kKeys, kPresence};
//   Cut cut;
//   VL_CHECK(read_record(r, shape,
//       [&](Reader& rr, std::size_t i) { return i == 0 ? rr.read_u64(cut.feature) : rr.read_f64(cut.threshold); },
//       [&](std::size_t) { cut.threshold = 0.5; }));
template <class ReadMember, class Absent>
JsonStatus read_record(Reader& r, const RecordShape& shape, ReadMember&& read_member, Absent&& absent) {
  struct Ctx {
    ReadMember& read;
    Absent& absent;
  } ctx{read_member, absent};
  return read_record_stream(
      r, shape, &ctx,
      [](void* c, Reader& rr, std::size_t i) { return static_cast<Ctx*>(c)->read(rr, i); },
      [](void* c, std::size_t i) { static_cast<Ctx*>(c)->absent(i); });
}

// The index of `key` among `keys` (length first, then bytes), or keys.size().
std::size_t match_key(std::span<const std::string_view> keys, std::string_view key);
// The same, trying keys[hint] first.
std::size_t match_key_from(std::span<const std::string_view> keys, std::string_view key, std::size_t hint);

template <class Owner, class M, class C, class Default>
struct FieldDesc {
  using owner_type = Owner;
  using member_type = M;
  using codec = C;
  std::string_view key;
  M Owner::*member;
  Presence presence;
  Default make_default;  // std::nullptr_t: the member's own initializer
  bool omit_when_none = false;

  constexpr M& get(Owner& o) const { return o.*member; }
  constexpr const M& get(const Owner& o) const { return o.*member; }
};

// A member of an embedded record that the JSON form lists among the
// owner's own members (a flattened record): see flatten().
template <class Owner, class Sub, class Inner>
struct NestedDesc {
  using owner_type = Owner;
  using member_type = typename Inner::member_type;
  using codec = typename Inner::codec;
  std::string_view key;
  Sub Owner::*outer;
  Inner inner;
  Presence presence;
  decltype(Inner::make_default) make_default;
  bool omit_when_none = false;

  constexpr member_type& get(Owner& o) const { return inner.get(o.*outer); }
  constexpr const member_type& get(const Owner& o) const { return inner.get(o.*outer); }
};

// The fields of the record held in `outer`, as members of the owner, in
// their order: std::tuple_cat(std::tuple{...}, flatten(&Owner::tree,
// RecordTraits<TreeGrowth>::fields), std::tuple{...}).
template <class Owner, class Sub, class... Fields>
constexpr auto flatten(Sub Owner::*outer, const std::tuple<Fields...>& fields) {
  return std::apply(
      [&](const auto&... f) {
        return std::tuple{NestedDesc<Owner, Sub, std::decay_t<decltype(f)>>{f.key, outer, f, f.presence,
                                                                            f.make_default, f.omit_when_none}...};
      },
      fields);
}

template <class C, class M>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

template <class C = void, class Owner, class M>
constexpr auto required(std::string_view key, M Owner::*member) {
  return FieldDesc<Owner, M, CodecOr<C, M>, std::nullptr_t>{key, member, Presence::required, nullptr};
}
template <class C = void, class Owner, class M>
constexpr auto optional(std::string_view key, M Owner::*member) {
  return FieldDesc<Owner, M, CodecOr<C, M>, std::nullptr_t>{key, member, Presence::optional, nullptr};
}
// An optional member that the writer leaves out when it holds none.
template <class C = void, class Owner, class M>
constexpr auto optional_omitted(std::string_view key, M Owner::*member) {
  return FieldDesc<Owner, M, CodecOr<C, M>, std::nullptr_t>{key, member, Presence::optional, nullptr, true};
}
// A defaulted member that the writer leaves out when it holds none (an
// optional) or is empty (anything with empty()).
template <class C = void, class Owner, class M>
constexpr auto defaulted_omitted(std::string_view key, M Owner::*member) {
  return FieldDesc<Owner, M, CodecOr<C, M>, std::nullptr_t>{key, member, Presence::defaulted, nullptr, true};
}
template <class C = void, class Owner, class M>
constexpr auto defaulted(std::string_view key, M Owner::*member) {
  return FieldDesc<Owner, M, CodecOr<C, M>, std::nullptr_t>{key, member, Presence::defaulted, nullptr};
}
template <class C = void, class Owner, class M, class D>
constexpr auto defaulted(std::string_view key, M Owner::*member, D make_default) {
  return FieldDesc<Owner, M, CodecOr<C, M>, D>{key, member, Presence::defaulted, make_default};
}

namespace detail {

template <class Tuple, class F, std::size_t... Is>
JsonStatus visit_field(const Tuple& fields, std::size_t index, F&& f, std::index_sequence<Is...>) {
  JsonStatus result;
  (void)index;
  (void)((index == Is ? (result = f(std::get<Is>(fields)), true) : false) || ...);
  return result;
}

template <class Tuple, class F, std::size_t... Is>
void visit_field_void(const Tuple& fields, std::size_t index, F&& f, std::index_sequence<Is...>) {
  (void)index;
  (void)((index == Is ? (f(std::get<Is>(fields)), true) : false) || ...);
}

template <class T>
std::string record_expected() {
  std::string s = "struct ";
  if constexpr (requires { RecordTraits<T>::struct_variant; }) {
    if (RecordTraits<T>::struct_variant) s += "variant ";
  }
  s += RecordTraits<T>::name;
  return s;
}

template <class M>
bool is_none(const M& m) {
  if constexpr (requires { m.has_value(); })
    return !m.has_value();
  else if constexpr (requires { m.empty(); })
    return m.empty();
  else
    return false;
}

}  // namespace detail

// The engine's codecs by name, for a codec declared in a record's light
// header and defined over the declaration in its .cpp file.
template <class T>
struct RecordCodec {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::fields)>>;
  static constexpr auto kKeys =
      std::apply([](const auto&... f) { return std::array<std::string_view, kCount>{f.key...}; }, Traits::fields);
  static constexpr auto kPresence =
      std::apply([](const auto&... f) { return std::array<Presence, kCount>{f.presence...}; }, Traits::fields);
  static RecordShape shape() {
    static const std::string expected = detail::record_expected<T>();
    return RecordShape{expected, kKeys, kPresence, duplicate_at_key_end()};
  }
  static constexpr bool duplicate_at_key_end() {
    if constexpr (requires { Traits::duplicate_at_key_end; })
      return Traits::duplicate_at_key_end;
    else
      return false;
  }

  static JsonStatus read(Reader& r, T& out) {
    return read_record_stream(
        r, shape(), &out,
        [](void* ctx, Reader& rr, std::size_t index) {
          T& rec = *static_cast<T*>(ctx);
          return detail::visit_field(
              Traits::fields, index,
              [&](const auto& f) { return std::decay_t<decltype(f)>::codec::read(rr, f.get(rec)); },
              std::make_index_sequence<kCount>{});
        },
        &absent);
  }

  static JsonStatus from_value(const Value& v, T& out) {
    return read_record_value(
        v, shape(), &out,
        [](void* ctx, const Value& vv, std::size_t index) {
          T& rec = *static_cast<T*>(ctx);
          return detail::visit_field(
              Traits::fields, index,
              [&](const auto& f) { return std::decay_t<decltype(f)>::codec::from_value(vv, f.get(rec)); },
              std::make_index_sequence<kCount>{});
        },
        &absent);
  }

  static void write(Writer& w, const T& rec) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                if (f.omit_when_none && detail::is_none(f.get(rec))) return;
                w.key(f.key);
                F::codec::write(w, f.get(rec));
              }(),
              ...);
        },
        Traits::fields);
    w.end_object();
  }

 private:
  static void absent(void* ctx, std::size_t index) {
    T& rec = *static_cast<T*>(ctx);
    detail::visit_field_void(
        Traits::fields, index,
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (!std::is_same_v<decltype(F::make_default), std::nullptr_t>) {
            f.get(rec) = f.make_default();
          } else if (f.presence == Presence::optional) {
            f.get(rec) = typename F::member_type{};
          }
        },
        std::make_index_sequence<kCount>{});
  }
};

// ------------------------------------------------------------------ enumerations

enum class VariantForm : std::uint8_t { unit, newtype, structure };

// One accepted spelling of a variant; aliases repeat the alternative. The
// first spelling of an alternative is the one written.
struct VariantEntry {
  std::string_view name;
  VariantForm form;
  std::size_t alternative;
};

using ReadVariantFn = JsonStatus (*)(void* ctx, Reader& r, std::size_t spec_index);
using VariantFromValueFn = JsonStatus (*)(void* ctx, const Value& v, std::size_t spec_index);

// Reads an externally tagged enumeration: a unit variant as its name string
// or {"Name": null}; a data variant as {"Name": body}, its body read by
// read_body. Returns the index of the matched spelling.
JsonResult<std::size_t> read_enum_stream(Reader& r, std::span<const VariantEntry> variants, void* ctx,
                                         ReadVariantFn read_body);
JsonResult<std::size_t> read_enum_value(const Value& v, std::span<const VariantEntry> variants, void* ctx,
                                        VariantFromValueFn body_from_value);

template <HasRecordTraits T>
struct Codec<T> : RecordCodec<T> {};

template <class E>
struct UnitEnumCodec {
  using Traits = UnitEnumTraits<E>;
  static constexpr std::size_t kCount = Traits::variants.size();
  static constexpr auto kSpecs = [] {
    std::array<VariantEntry, kCount> s{};
    for (std::size_t i = 0; i < kCount; ++i) s[i] = VariantEntry{Traits::variants[i].first, VariantForm::unit, i};
    return s;
  }();
  static JsonStatus read(Reader& r, E& out) {
    std::size_t i = VL_TRY(read_enum_stream(r, kSpecs, nullptr, nullptr));
    out = Traits::variants[i].second;
    return {};
  }
  static JsonStatus from_value(const Value& v, E& out) {
    std::size_t i = VL_TRY(read_enum_value(v, kSpecs, nullptr, nullptr));
    out = Traits::variants[i].second;
    return {};
  }
  static void write(Writer& w, E v) {
    for (const auto& [name, value] : Traits::variants) {
      if (value == v) {
        w.string(name);
        return;
      }
    }
    VL_ASSERT(false, "enumeration value without a name");
  }
};

template <HasUnitEnumTraits E>
struct Codec<E> : UnitEnumCodec<E> {};

// Alternatives of a data enumeration that carry nothing derive from this.
struct UnitVariant {
  friend bool operator==(const UnitVariant&, const UnitVariant&) = default;
};

namespace detail {

template <class T>
constexpr bool is_struct_variant() {
  if constexpr (requires { RecordTraits<T>::struct_variant; })
    return RecordTraits<T>::struct_variant;
  else
    return false;
}

// An empty alternative without members to map is a unit variant; a record
// declared as a struct variant is one; anything else (a record named as its
// own struct included) is the body of a newtype variant.
template <class A>
constexpr VariantForm variant_form() {
  if constexpr (std::is_base_of_v<UnitVariant, A> || (std::is_empty_v<A> && !HasRecordTraits<A>))
    return VariantForm::unit;
  else if constexpr (is_struct_variant<A>())
    return VariantForm::structure;
  else
    return VariantForm::newtype;
}

template <class V, std::size_t... Is>
JsonStatus emplace_and_read(V& out, std::size_t alt, Reader& r, std::index_sequence<Is...>) {
  JsonStatus result;
  ((alt == Is ? (result = [&]() -> JsonStatus {
                  auto& a = out.template emplace<Is>();
                  if constexpr (variant_form<std::variant_alternative_t<Is, V>>() == VariantForm::unit)
                    return {};
                  else
                    return Codec<std::variant_alternative_t<Is, V>>::read(r, a);
                }(),
                 true)
               : false) ||
   ...);
  return result;
}

template <class V, std::size_t... Is>
JsonStatus emplace_from_value(V& out, std::size_t alt, const Value& v, std::index_sequence<Is...>) {
  JsonStatus result;
  ((alt == Is ? (result = [&]() -> JsonStatus {
                  auto& a = out.template emplace<Is>();
                  if constexpr (variant_form<std::variant_alternative_t<Is, V>>() == VariantForm::unit)
                    return {};
                  else
                    return Codec<std::variant_alternative_t<Is, V>>::from_value(v, a);
                }(),
                 true)
               : false) ||
   ...);
  return result;
}

}  // namespace detail

// The spellings of a variant whose alternatives carry their tag as
// `static constexpr std::string_view kJsonTag`, in alternative order:
//   static constexpr auto variants = json::tags_of<V>();
template <class V>
constexpr auto tags_of() {
  return []<std::size_t... Is>(std::index_sequence<Is...>) {
    return std::array<std::pair<std::string_view, std::size_t>, sizeof...(Is)>{
        {{std::variant_alternative_t<Is, V>::kJsonTag, Is}...}};
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

// EnumTraits<V> for V = std::variant<A...>:
//   static constexpr std::string_view name = "Split";
//   static constexpr std::array<std::pair<std::string_view, std::size_t>, K> variants = {{{"Axis", 0}, ...}};
// (spelling, alternative index), aliases included, in declaration order.
template <class V>
struct EnumCodec {
  using Traits = EnumTraits<V>;
  static constexpr std::size_t kCount = Traits::variants.size();
  static constexpr std::size_t kAlternatives = std::variant_size_v<V>;
  static constexpr auto kForms = []<std::size_t... Is>(std::index_sequence<Is...>) {
    return std::array<VariantForm, kAlternatives>{detail::variant_form<std::variant_alternative_t<Is, V>>()...};
  }(std::make_index_sequence<kAlternatives>{});
  static constexpr auto kSpecs = [] {
    std::array<VariantEntry, kCount> s{};
    for (std::size_t i = 0; i < kCount; ++i)
      s[i] = VariantEntry{Traits::variants[i].first, kForms[Traits::variants[i].second], Traits::variants[i].second};
    return s;
  }();

  static JsonStatus read(Reader& r, V& out) {
    // A unit variant comes back without a body read: emplace it here.
    std::size_t i = VL_TRY(read_enum_stream(r, kSpecs, &out, [](void* ctx, Reader& rr, std::size_t spec) {
      return detail::emplace_and_read(*static_cast<V*>(ctx), kSpecs[spec].alternative, rr,
                                      std::make_index_sequence<kAlternatives>{});
    }));
    if (kSpecs[i].form == VariantForm::unit)
      emplace_unit(out, kSpecs[i].alternative, std::make_index_sequence<kAlternatives>{});
    return {};
  }

  static JsonStatus from_value(const Value& v, V& out) {
    std::size_t i = VL_TRY(read_enum_value(v, kSpecs, &out, [](void* ctx, const Value& vv, std::size_t spec) {
      return detail::emplace_from_value(*static_cast<V*>(ctx), kSpecs[spec].alternative, vv,
                                        std::make_index_sequence<kAlternatives>{});
    }));
    if (kSpecs[i].form == VariantForm::unit)
      emplace_unit(out, kSpecs[i].alternative, std::make_index_sequence<kAlternatives>{});
    return {};
  }

  static void write(Writer& w, const V& v) {
    std::size_t alt = v.index();
    std::string_view name;
    for (const auto& s : kSpecs) {
      if (s.alternative == alt) {
        name = s.name;
        break;
      }
    }
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (detail::variant_form<A>() == VariantForm::unit) {
            w.string(name);
          } else {
            w.begin_object();
            w.key(name);
            Codec<A>::write(w, a);
            w.end_object();
          }
        },
        v);
  }

 private:
  template <std::size_t... Is>
  static void emplace_unit(V& out, std::size_t alt, std::index_sequence<Is...>) {
    ((alt == Is ? (emplace_if_unit<Is>(out), true) : false) || ...);
  }
  template <std::size_t I>
  static void emplace_if_unit(V& out) {
    if constexpr (detail::variant_form<std::variant_alternative_t<I, V>>() == VariantForm::unit) out.template emplace<I>();
  }
};

template <HasEnumTraits V>
struct Codec<V> : EnumCodec<V> {};

// ------------------------------------------------------------------ wrappers and declared codecs

template <class T>
concept HasTransparentTraits = requires { TransparentTraits<T>::member; };

template <class T>
struct TransparentCodec {
  static constexpr auto kMember = TransparentTraits<T>::member;
  using Member = std::remove_cvref_t<decltype(std::declval<T&>().*kMember)>;
  static JsonStatus read(Reader& r, T& out) { return Codec<Member>::read(r, out.*kMember); }
  static JsonStatus from_value(const Value& v, T& out) { return Codec<Member>::from_value(v, out.*kMember); }
  static void write(Writer& w, const T& v) { Codec<Member>::write(w, v.*kMember); }
};
template <HasTransparentTraits T>
struct Codec<T> : TransparentCodec<T> {};

namespace detail {

// The engine's codec for the traits T declares.
template <class T>
auto engine_codec() {
  if constexpr (HasRecordTraits<T>)
    return std::type_identity<RecordCodec<T>>{};
  else if constexpr (HasEnumTraits<T>)
    return std::type_identity<EnumCodec<T>>{};
  else if constexpr (HasUnitEnumTraits<T>)
    return std::type_identity<UnitEnumCodec<T>>{};
  else if constexpr (HasTransparentTraits<T>)
    return std::type_identity<TransparentCodec<T>>{};
  else
    static_assert(sizeof(T) == 0, "a declared codec needs the traits of its type");
}
template <class T>
using EngineCodec = typename decltype(engine_codec<T>())::type;

}  // namespace detail

template <class T>
JsonStatus DeclaredCodec<T>::read(Reader& r, T& out) {
  return detail::EngineCodec<T>::read(r, out);
}
template <class T>
JsonStatus DeclaredCodec<T>::from_value(const Value& v, T& out) {
  return detail::EngineCodec<T>::from_value(v, out);
}
template <class T>
void DeclaredCodec<T>::write(Writer& w, const T& v) {
  detail::EngineCodec<T>::write(w, v);
}

// ------------------------------------------------------------------ entry points

// Exactly one value of T, surrounded by whitespace only.
template <class T, class C = Codec<T>>
JsonResult<T> parse_json_text(std::string_view text, const ReadOptions& options = {}) {
  Reader r(text);
  r.apply(options);
  T out{};
  VL_CHECK(C::read(r, out));
  VL_CHECK(r.finish());
  return out;
}

// The same from an open file, read through the 8,192-byte buffer. The caller
// keeps the file.
template <class T, class C = Codec<T>>
JsonResult<T> read_json_stream(std::FILE* file, const ReadOptions& options = {}) {
  Reader r(file, kFileBufferSize);
  r.apply(options);
  T out{};
  VL_CHECK(C::read(r, out));
  VL_CHECK(r.finish());
  return out;
}

// Closes its file when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Takes the file and closes it before returning, whether the read succeeded
// or not, so the same path can be written again at once.
template <class T, class C = Codec<T>>
JsonResult<T> read_json_stream(FilePtr file, const ReadOptions& options = {}) {
  return read_json_stream<T, C>(file.get(), options);
}

template <class T, class C = Codec<T>>
JsonResult<T> from_value(const Value& v) {
  T out{};
  VL_CHECK(C::from_value(v, out));
  return out;
}

template <class T, class C = Codec<T>>
std::string to_json(const T& v, Layout layout = Layout::compact) {
  std::string out;
  out.reserve(128);
  Writer w(out, layout);
  C::write(w, v);
  return out;
}

// The generic value of a record: what reading its written text gives, so a
// non-finite float becomes null, unsigned integers stay unsigned numbers and
// the members follow the key order.
template <class T, class C = Codec<T>>
Value to_value(const T& v) {
  auto parsed = parse_value_text(to_json<T, C>(v));
  VL_ASSERT(parsed.has_value(), "a written record does not read back as a value");
  return std::move(*parsed);
}

}  // namespace venlora::json
