#pragma once
// Shared reading rules of the booster records, for the text and file paths
// (json::Reader) and the parsed-value path (json::Value): record bodies in
// object or array form, externally tagged enumerations, the exact error texts.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"

namespace venlora::core::records {

using json::JsonError;
using json::JsonStatus;
using json::Reader;
using json::Value;

// "unknown variant `x`, expected `A`", "... expected `A` or `B`",
// "... expected one of `A`, `B`, `C`".
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);
// "invalid length <n>, expected <what> with <count> element(s)".
std::string invalid_length_message(std::size_t n, std::string_view what, std::size_t count);

// Index of `name` in `names`, or names.size().
inline std::size_t match_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

// ---------------------------------------------------------------- text and file paths

inline std::unexpected<JsonError> fail(const Reader& r, std::string message) {
  return std::unexpected(r.error(std::move(message)));
}
// At the first non-blank byte after the repeated key (normally its colon).
std::unexpected<JsonError> duplicate_field(Reader& r, std::string_view key);
// At the closing brace just consumed.
std::unexpected<JsonError> missing_field(const Reader& r, std::string_view key);
// "expected value", or "EOF while parsing a value" at the end of the input.
std::unexpected<JsonError> expected_value(Reader& r);

// The head of an externally tagged value: a bare name, or a one-key object
// whose key was read up to and including its colon (one budget unit taken;
// close it with read_variant_close).
struct VariantHead {
  std::size_t index = 0;
  bool wrapped = false;
};
json::JsonResult<VariantHead> read_variant_head(Reader& r, std::span<const std::string_view> names);
// After the variant's value: the closing brace of the one-key object.
JsonStatus read_variant_close(Reader& r);
// The value of a unit variant in its one-key object: null only.
JsonStatus read_unit_body(Reader& r);

// Reads a record body in object form (keys matched exactly, unknown keys
// skipped whole, a repeated key refused before its value, the first absent
// required member reported at the closing brace) or array form (members in
// field order; the first absent required member gives the invalid-length
// error, a further element "trailing characters"). `member(reader, index)`
// reads one member's value; members not required keep what the caller put
// there before the call. `expected` is "struct X" or "struct variant E::V".
template <class F>
JsonStatus read_struct(Reader& r, std::string_view expected, std::span<const std::string_view> keys,
                       std::uint32_t required_mask, F&& member) {
  int c = r.peek_skip_ws();
  if (c == '[') {
    VL_CHECK(r.begin_array(expected));
    bool first = true;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      bool more = VL_TRY(r.next_element(first));
      if (!more) {
        for (std::size_t j = i; j < keys.size(); ++j)
          if (required_mask & (1u << j)) return fail(r, invalid_length_message(j, expected, keys.size()));
        return {};
      }
      VL_CHECK(member(r, i));
    }
    return r.end_fixed_array();
  }
  if (c != '{') return std::unexpected(r.invalid_type(expected));
  VL_CHECK(r.begin_object(expected));
  std::uint32_t seen = 0;
  bool first = true;
  std::string_view key;
  for (;;) {
    bool more = VL_TRY(r.next_key(first, key));
    if (!more) break;
    std::size_t index = match_name(key, keys);
    if (index < keys.size() && (seen & (1u << index))) return duplicate_field(r, keys[index]);
    VL_CHECK(r.expect_colon());
    if (index == keys.size()) {
      VL_CHECK(r.skip_value());
      continue;
    }
    seen |= 1u << index;
    VL_CHECK(member(r, index));
  }
  for (std::size_t i = 0; i < keys.size(); ++i)
    if ((required_mask & (1u << i)) && !(seen & (1u << i))) return missing_field(r, keys[i]);
  return {};
}

// Reads one document: the record, then only whitespace up to the end.
template <class T, class F>
json::JsonResult<T> parse_document(Reader& r, F&& read) {
  T out{};
  VL_CHECK(read(r, out));
  VL_CHECK(r.finish());
  return out;
}
template <class T, class F>
json::JsonResult<T> parse_text(std::string_view text, F&& read) {
  Reader r(text);
  return parse_document<T>(r, read);
}
template <class T, class F>
json::JsonResult<T> parse_file(std::FILE* file, F&& read) {
  Reader r(file);
  return parse_document<T>(r, read);
}

// ---------------------------------------------------------------- parsed-value path

inline std::unexpected<JsonError> value_fail(std::string message) {
  return std::unexpected(JsonError{std::move(message), 0, 0});
}
// "invalid type: <found>, expected <expected>" without a position.
std::unexpected<JsonError> value_type_error(const Value& v, std::string_view expected);

JsonStatus value_f64(const Value& v, double& out, std::string_view word = "f64");
JsonStatus value_unsigned(const Value& v, std::uint64_t& out, std::uint64_t max, std::string_view word);
inline JsonStatus value_u64(const Value& v, std::uint64_t& out) { return value_unsigned(v, out, UINT64_MAX, "usize"); }
JsonStatus value_u32(const Value& v, std::uint32_t& out);
JsonStatus value_i8(const Value& v, std::int8_t& out);
JsonStatus value_bool(const Value& v, bool& out);
JsonStatus value_string(const Value& v, std::string& out);

template <class F>
JsonStatus value_array(const Value& v, F&& element) {
  if (!v.is_array()) return value_type_error(v, "a sequence");
  for (const Value& e : v.as_array()) VL_CHECK(element(e));
  return {};
}

// A record body from a value: an object (the last of repeated keys already
// kept by the parse; members read in the value's key order, then the first
// absent required member reported) or an array (more elements than members
// refused).
template <class F>
JsonStatus value_struct(const Value& v, std::string_view expected, std::span<const std::string_view> keys,
                        std::uint32_t required_mask, F&& member) {
  if (v.is_array()) {
    const auto& elements = v.as_array();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i >= elements.size()) {
        for (std::size_t j = i; j < keys.size(); ++j)
          if (required_mask & (1u << j)) return value_fail(invalid_length_message(j, expected, keys.size()));
        return {};
      }
      VL_CHECK(member(elements[i], i));
    }
    if (elements.size() > keys.size())
      return value_fail("invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array");
    return {};
  }
  if (!v.is_object()) return value_type_error(v, expected);
  // Members in the value's key order, absences after all of them, as the
  // stream reader meets them.
  std::uint32_t seen = 0;
  for (const auto& [key, m] : v.as_object()) {
    std::size_t i = match_name(key, keys);
    if (i == keys.size()) continue;
    seen |= 1u << i;
    VL_CHECK(member(m, i));
  }
  for (std::size_t i = 0; i < keys.size(); ++i)
    if ((required_mask & (1u << i)) && !(seen & (1u << i)))
      return value_fail("missing field `" + std::string(keys[i]) + "`");
  return {};
}

// The body of a struct-like variant on the value path: an object only.
template <class F>
JsonStatus value_struct_variant(const Value& v, std::string_view expected, std::span<const std::string_view> keys,
                                std::uint32_t required_mask, F&& member) {
  if (!v.is_object()) return value_type_error(v, "struct variant");
  return value_struct(v, expected, keys, required_mask, member);
}

// An externally tagged value: a string (body null) or an object with exactly
// one member (body its value).
struct ValueVariant {
  std::size_t index = 0;
  const Value* body = nullptr;
};
json::JsonResult<ValueVariant> value_variant_head(const Value& v, std::span<const std::string_view> names);
// The body of a unit variant given in its one-key object: null only.
JsonStatus value_unit_body(const Value* body);

// ---------------------------------------------------------------- one body, both paths
// Member readers over either source, so that a record's body is written once.

inline JsonStatus read_member(Reader& r, double& out) { return r.read_f64(out); }
inline JsonStatus read_member(Reader& r, std::uint64_t& out) { return r.read_u64(out); }
inline JsonStatus read_member(Reader& r, std::uint32_t& out) { return r.read_u32(out); }
inline JsonStatus read_member(Reader& r, std::int8_t& out) { return r.read_i8(out); }
inline JsonStatus read_member(Reader& r, bool& out) { return r.read_bool(out); }
inline JsonStatus read_member(Reader& r, std::string& out) { return r.read_string(out); }
inline JsonStatus read_member(const Value& v, double& out) { return value_f64(v, out); }
inline JsonStatus read_member(const Value& v, std::uint64_t& out) { return value_u64(v, out); }
inline JsonStatus read_member(const Value& v, std::uint32_t& out) { return value_u32(v, out); }
inline JsonStatus read_member(const Value& v, std::int8_t& out) { return value_i8(v, out); }
inline JsonStatus read_member(const Value& v, bool& out) { return value_bool(v, out); }
inline JsonStatus read_member(const Value& v, std::string& out) { return value_string(v, out); }

// A list whose elements are read by element(source, T&).
template <class T, class F>
JsonStatus read_list(Reader& r, std::vector<T>& out, F&& element) {
  out.clear();
  return r.read_array("a sequence", [&](Reader& e) { return element(e, out.emplace_back()); });
}
template <class T, class F>
JsonStatus read_list(const Value& v, std::vector<T>& out, F&& element) {
  out.clear();
  if (!v.is_array()) return value_type_error(v, "a sequence");
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) VL_CHECK(element(e, out.emplace_back()));
  return {};
}
template <class T>
JsonStatus read_member(Reader& r, std::vector<T>& out) {
  return read_list(r, out, [](Reader& e, T& x) { return read_member(e, x); });
}
template <class T>
JsonStatus read_member(const Value& v, std::vector<T>& out) {
  return read_list(v, out, [](const Value& e, T& x) { return read_member(e, x); });
}

// A record body (object or array form on every path).
template <class F>
JsonStatus read_body(Reader& r, std::string_view expected, std::span<const std::string_view> keys,
                     std::uint32_t required_mask, F&& member) {
  return read_struct(r, expected, keys, required_mask, member);
}
template <class F>
JsonStatus read_body(const Value& v, std::string_view expected, std::span<const std::string_view> keys,
                     std::uint32_t required_mask, F&& member) {
  return value_struct(v, expected, keys, required_mask, member);
}
// The body of a struct-like variant (the value path takes an object only).
template <class F>
JsonStatus read_variant_body(Reader& r, std::string_view expected, std::span<const std::string_view> keys,
                             std::uint32_t required_mask, F&& member) {
  return read_struct(r, expected, keys, required_mask, member);
}
template <class F>
JsonStatus read_variant_body(const Value& v, std::string_view expected, std::span<const std::string_view> keys,
                             std::uint32_t required_mask, F&& member) {
  return value_struct_variant(v, expected, keys, required_mask, member);
}

}  // namespace venlora::core::records
