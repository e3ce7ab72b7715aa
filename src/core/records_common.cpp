/*
 * Builds the shared error texts and reads externally tagged enumerations and scalars from two
 * sources: a streaming Reader and an already parsed Value. On the stream, a caller reads the
 * variant head, then the body if the head is wrapped, then the close, because the head leaves the
 * object open. On the value path the head hands back a pointer to the body, so there is nothing to
 * close. Stream errors take their position from the reader, so how far it has advanced before a
 * failure decides the place reported.
 */
#include "core/records_common.hpp"

#include <fmt/format.h>

#include "support/json/write.hpp"

namespace venlora::core::records {

// An empty name list falls into the last branch and the text ends after "one of ".
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  std::string m = fmt::format("unknown variant `{}`, expected ", name);
  if (names.size() == 1) {
    m += fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    m += fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) m += ", ";
      m += fmt::format("`{}`", names[i]);
    }
  }
  return m;
}

std::string invalid_length_message(std::size_t n, std::string_view what, std::size_t count) {
  return fmt::format("invalid length {}, expected {} with {} {}", n, what, count, count == 1 ? "element" : "elements");
}

std::unexpected<JsonError> duplicate_field(Reader& r, std::string_view key) {
  r.peek_skip_ws();
  return std::unexpected(r.peek_error(fmt::format("duplicate field `{}`", key)));
}

std::unexpected<JsonError> missing_field(const Reader& r, std::string_view key) {
  return fail(r, fmt::format("missing field `{}`", key));
}

std::unexpected<JsonError> expected_value(Reader& r) {
  if (r.peek_skip_ws() == -1) return fail(r, "EOF while parsing a value");
  return std::unexpected(r.peek_error("expected value"));
}

json::JsonResult<VariantHead> read_variant_head(Reader& r, std::span<const std::string_view> names) {
  int c = r.peek_skip_ws();
  if (c == '"') {
    // The opening quote is consumed first because parse_string starts at the string's content.
    r.bump();
    std::string_view name = VL_TRY(r.parse_string());
    std::size_t index = match_name(name, names);
    if (index == names.size()) return fail(r, unknown_variant_message(name, names));
    return VariantHead{index, false};
  }
  if (c != '{') return expected_value(r);
  // The nesting unit taken here is given back by read_variant_close, so a wrapped head that
  // succeeds must be followed by that call once its body is read.
  VL_CHECK(r.enter());
  r.bump();
  c = r.peek_skip_ws();
  if (c == -1) return fail(r, "EOF while parsing an object");
  if (c == '}') return std::unexpected(r.peek_error("expected value"));
  if (c != '"') return std::unexpected(r.peek_error("key must be a string"));
  r.bump();
  std::string_view key = VL_TRY(r.parse_string());
  std::size_t index = match_name(key, names);
  if (index == names.size()) return fail(r, unknown_variant_message(key, names));
  VL_CHECK(r.expect_colon());
  return VariantHead{index, true};
}

// Anything but the brace is refused, so a comma introducing a second key ends in "expected value".
JsonStatus read_variant_close(Reader& r) {
  int c = r.peek_skip_ws();
  if (c == '}') {
    r.bump();
    r.leave();
    return {};
  }
  if (c == -1) return fail(r, "EOF while parsing an object");
  return std::unexpected(r.peek_error("expected value"));
}

JsonStatus read_unit_body(Reader& r) {
  bool is_null = VL_TRY(r.read_null());
  if (!is_null) return std::unexpected(r.invalid_type("unit"));
  return {};
}

// ---------------------------------------------------------------- parsed-value path

std::unexpected<JsonError> value_type_error(const Value& v, std::string_view expected) {
  return std::unexpected(json::value_invalid_type(v, expected));
}

JsonStatus value_f64(const Value& v, double& out, std::string_view word) {
  if (!v.is_number()) return value_type_error(v, word);
  out = v.number_as_f64();
  return {};
}

// A number held as i64 is refused whatever its size, with an invalid value text rather than a type
// error. On failure out keeps its old value.
JsonStatus value_unsigned(const Value& v, std::uint64_t& out, std::uint64_t max, std::string_view word) {
  if (v.is_i64()) return value_fail(fmt::format("invalid value: {}, expected {}", json::found_value(v), word));
  if (!v.is_u64()) return value_type_error(v, word);
  if (v.as_u64() > max) return value_fail(fmt::format("invalid value: {}, expected {}", json::found_value(v), word));
  out = v.as_u64();
  return {};
}

JsonStatus value_u32(const Value& v, std::uint32_t& out) {
  // Reading into a wider local leaves out untouched on failure, and the bound makes the narrowing
  // lossless.
  std::uint64_t u = 0;
  VL_CHECK(value_unsigned(v, u, UINT32_MAX, "u32"));
  out = static_cast<std::uint32_t>(u);
  return {};
}

JsonStatus value_i8(const Value& v, std::int8_t& out) {
  if (!v.is_u64() && !v.is_i64()) return value_type_error(v, "i8");
  // Each form is tested against one bound only: 127 passes and 128 fails as u64, -128 passes and
  // -129 fails as i64. The i64 form is not compared with 127, so it has to hold no larger number.
  bool fits = v.is_u64() ? v.as_u64() <= 127 : v.as_i64() >= -128;
  if (!fits) return value_fail(fmt::format("invalid value: {}, expected i8", json::found_value(v)));
  out = static_cast<std::int8_t>(v.is_u64() ? static_cast<std::int64_t>(v.as_u64()) : v.as_i64());
  return {};
}

JsonStatus value_bool(const Value& v, bool& out) {
  if (!v.is_bool()) return value_type_error(v, "a boolean");
  out = v.as_bool();
  return {};
}

JsonStatus value_string(const Value& v, std::string& out) {
  if (!v.is_string()) return value_type_error(v, "a string");
  out = v.as_string();
  return {};
}

// The returned body points into v, so v must outlive the result and stay unmodified while it is
// used.
json::JsonResult<ValueVariant> value_variant_head(const Value& v, std::span<const std::string_view> names) {
  if (v.is_string()) {
    std::size_t index = match_name(v.as_string(), names);
    if (index == names.size()) return value_fail(unknown_variant_message(v.as_string(), names));
    return ValueVariant{index, nullptr};
  }
  if (!v.is_object()) return value_type_error(v, "string or map");
  const auto& members = v.as_object();
  // Both an empty object and one with several keys stop here, which makes members[0] valid below.
  if (members.size() != 1) return value_fail("invalid value: map, expected map with a single key");
  std::size_t index = match_name(members[0].first, names);
  if (index == names.size()) return value_fail(unknown_variant_message(members[0].first, names));
  return ValueVariant{index, &members[0].second};
}

// A null pointer means the variant was a bare name and passes, as does an explicit JSON null.
JsonStatus value_unit_body(const Value* body) {
  if (body && !body->is_null()) return value_type_error(*body, "unit");
  return {};
}

}  // namespace venlora::core::records
