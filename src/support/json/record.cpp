/*
 * Holds the non-template engines behind the codecs: callers pass a table of keys or variant names,
 * an untyped ctx and function pointers, and the loops here walk the input and call back with a
 * table index. Records and enumerations have two engines, one pulling bytes from a Reader and one
 * walking a parsed Value. Stream failures take their position from the reader, while value
 * failures go through value_error and carry none. Callbacks write into the destination as members
 * arrive, so a failed read can leave it partly filled. Names obtained from the reader are views
 * that last until its next call, so they are matched before reading on.
 */
#include "support/json/record.hpp"

#include <cmath>
#include <cstring>

namespace venlora::json {

// Numbers and strings go through the reader's own describers, so a value taken from a tree is
// worded like one met in a text.
std::string found_value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::u64: {
      Number n;
      n.kind = Number::Kind::u64;
      n.u = v.as_u64();
      return found_number(n);
    }
    case Kind::i64: {
      Number n;
      n.kind = Number::Kind::i64;
      n.i = v.as_i64();
      return found_number(n);
    }
    case Kind::f64: {
      Number n;
      n.kind = Number::Kind::f64;
      n.f = v.as_f64();
      return found_number(n);
    }
    case Kind::string: return found_string(v.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

JsonError value_invalid_type(const Value& v, std::string_view expected) {
  std::string d = "invalid type: " + found_value(v) + ", expected ";
  d += expected;
  return value_error(std::move(d));
}

// For a value of the right kind outside the accepted range: -1 for a u32 member gives "invalid
// value: integer `-1`, expected u32", whereas a string there is an invalid type.
JsonError value_invalid_value(const Value& v, std::string_view expected) {
  std::string d = "invalid value: " + found_value(v) + ", expected ";
  d += expected;
  return value_error(std::move(d));
}

std::string invalid_length_text(std::size_t n, std::string_view shape) {
  std::string d = "invalid length " + std::to_string(n) + ", expected ";
  d += shape;
  return d;
}

std::string record_length_shape(std::string_view expected, std::size_t count) {
  std::string s(expected);
  // The singular is for 1 alone; a record without members reads "with 0 elements".
  s += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return s;
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string s;
  auto quoted = [&](std::string_view n) {
    s.push_back('`');
    s += n;
    s.push_back('`');
  };
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    s += " or ";
    quoted(names[1]);
  } else {
    s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) s += ", ";
      quoted(names[i]);
    }
  }
  return s;
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  s += name;
  s += "`, expected ";
  s += expected_names(names);
  return s;
}

JsonResult<std::size_t> read_variant_identifier(Reader& r, std::span<const std::string_view> names) {
  if (r.peek_skip_ws() != '"') return std::unexpected(r.invalid_type("variant identifier"));
  std::string name;
  VL_CHECK(r.read_string(name));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  // The tag is already consumed, so the position is that of its closing quote.
  return std::unexpected(r.error(unknown_variant_message(name, names)));
}

JsonStatus Codec<float>::from_value(const Value& v, float& out) {
  if (!v.is_number()) return std::unexpected(value_invalid_type(v, word));
  double d = v.number_as_f64();
  float f = static_cast<float>(d);
  // Rejects a finite double that has no finite float: 1e39 becomes infinity here and fails. A tiny
  // number such as 1e-50 rounds to zero and is accepted. On failure out keeps its old value.
  if (std::isinf(f) && !std::isinf(d)) return std::unexpected(value_error("number out of range"));
  out = f;
  return {};
}

namespace {

bool same_key(std::string_view a, std::string_view b) {
  // Length and first byte reject most mismatches before memcmp runs. The empty test must come
  // before a[0]; two empty keys are equal.
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

}  // namespace

// The result keys.size() means "no such key", and the record engines compare the index with it.
std::size_t match_key(std::span<const std::string_view> keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (same_key(keys[i], key)) return i;
  return keys.size();
}

std::size_t match_key_from(std::span<const std::string_view> keys, std::string_view key, std::size_t hint) {
  // Members mostly come in declaration order: try the expected one first.
  if (hint < keys.size() && same_key(keys[hint], key)) return hint;
  // The fallback scans from the start, so members in any order are found and a wrong or
  // out-of-range hint costs time, not correctness.
  return match_key(keys, key);
}

JsonStatus read_fixed_elements(Reader& r, std::size_t n, std::string_view shape, void* ctx,
                               JsonStatus (*element)(void*, Reader&, std::size_t)) {
  VL_CHECK(r.begin_array(shape));
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    bool more = VL_TRY(r.next_element(first));
    // Here i is the number of elements read so far: [1, 2] for an array of three gives "invalid
    // length 2, expected an array of length 3".
    if (!more) return std::unexpected(r.error(invalid_length_text(i, shape)));
    VL_CHECK(element(ctx, r, i));
  }
  return r.end_fixed_array();
}

namespace {

// Which members were met; records have at most kMaxMembers members.
constexpr std::size_t kMaxMembers = 256;
// One bit per member index: member 70 is bit 6 of word 1. Indices are not checked here, so callers
// must keep them below kMaxMembers. The set bit is built from a 64-bit one because shifting a
// plain int that far would be undefined.
struct SeenSet {
  std::uint64_t words[kMaxMembers / 64] = {};
  bool test(std::size_t i) const { return (words[i / 64] >> (i % 64)) & 1u; }
  void set(std::size_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }
};

std::string field_message(const char* what, std::string_view key) {
  std::string d = what;
  d += " `";
  d += key;
  d.push_back('`');
  return d;
}

}  // namespace

JsonStatus read_record_stream(Reader& r, const RecordShape& shape, void* ctx, ReadMemberFn read_member,
                              AbsentMemberFn absent) {
  const std::size_t n = shape.keys.size();
  VL_ASSERT(n <= kMaxMembers, "record with too many members");
  int c = r.peek_skip_ws();
  if (c == '{') {
    // The budget is taken before the brace is consumed, because enter() reports its failure at the
    // next byte, which must still be the brace.
    VL_CHECK(r.enter());
    r.bump();
    SeenSet seen;
    bool first = true;
    std::string_view key;
    std::size_t hint = 0;
    for (;;) {
      bool more = VL_TRY(r.next_key(first, key));
      // next_key() has consumed the closing brace and returned the budget, so no leave() is
      // needed.
      if (!more) break;
      std::size_t index = match_key_from(shape.keys, key, hint);
      // With three keys, meeting key 1 makes key 2 the next guess. An unknown key gives n + 1,
      // which match_key_from ignores in favour of a full scan.
      hint = index + 1;
      // The range test comes first because an unknown key has index n, which has no bit in the set
      // when n is 256; repeated unknown keys are therefore accepted.
      if (index < n && seen.test(index)) {
        if (shape.duplicate_at_key_end) return std::unexpected(r.error(field_message("duplicate field", shape.keys[index])));
        // Reported at the first byte after the key that is not whitespace.
        r.peek_skip_ws();
        // The message uses the shape's text, since the key view may not survive the peek above.
        return std::unexpected(r.peek_error(field_message("duplicate field", shape.keys[index])));
      }
      VL_CHECK(r.expect_colon());
      if (index == n) {
        VL_CHECK(r.skip_value());
        continue;
      }
      VL_CHECK(read_member(ctx, r, index));
      seen.set(index);
    }
    // Runs in declaration order, so the first absent required member is the one named, whatever
    // order the input used.
    for (std::size_t i = 0; i < n; ++i) {
      if (seen.test(i)) continue;
      if (shape.presence[i] == Presence::required)
        return std::unexpected(r.error(field_message("missing field", shape.keys[i])));
      absent(ctx, i);
    }
    return {};
  }
  if (c == '[') {
    VL_CHECK(r.enter());
    r.bump();
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      bool more = VL_TRY(r.next_element(first));
      if (!more) {
        // The array ended: defaulted members take their default, the first
        // other member is missing.
        for (std::size_t j = i; j < n; ++j) {
          // An optional member fails here too. For the shape required, required, optional,
          // defaulted, two elements give "invalid length 2", while three succeed and default the
          // last. The number is the index of the member that could not be filled.
          if (shape.presence[j] != Presence::defaulted)
            return std::unexpected(r.error(invalid_length_text(j, record_length_shape(shape.expected, n))));
          absent(ctx, j);
        }
        return {};
      }
      VL_CHECK(read_member(ctx, r, i));
    }
    return r.end_fixed_array();
  }
  // Also covers the end of the input and bytes that start no value, which invalid_type() words
  // differently.
  return std::unexpected(r.invalid_type(shape.expected));
}

JsonStatus read_record_value(const Value& v, const RecordShape& shape, void* ctx, MemberFromValueFn from_value,
                             AbsentMemberFn absent) {
  const std::size_t n = shape.keys.size();
  VL_ASSERT(n <= kMaxMembers, "record with too many members");
  if (v.is_object()) {
    SeenSet seen;
    for (const auto& [key, member] : v.as_object()) {
      std::size_t index = match_key(shape.keys, key);
      // Unknown members are ignored, as on the stream path. There is no duplicate check, because
      // read_value already keeps just the last value of a repeated key.
      if (index == n) continue;
      VL_CHECK(from_value(ctx, member, index));
      seen.set(index);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (seen.test(i)) continue;
      if (shape.presence[i] == Presence::required)
        return std::unexpected(value_error(field_message("missing field", shape.keys[i])));
      absent(ctx, i);
    }
    return {};
  }
  if (v.is_array()) {
    const Array& elements = v.as_array();
    std::size_t len = elements.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i < len) {
        VL_CHECK(from_value(ctx, elements[i], i));
        continue;
      }
      if (shape.presence[i] != Presence::defaulted)
        return std::unexpected(value_error(invalid_length_text(i, record_length_shape(shape.expected, n))));
      absent(ctx, i);
    }
    // Checked after the first n elements are converted, so a bad element among them is reported
    // before the excess length.
    if (len > n) return std::unexpected(value_error(invalid_length_text(len, "fewer elements in array")));
    return {};
  }
  return std::unexpected(value_invalid_type(v, shape.expected));
}

namespace {

// Returns the index of the spelling, not of the alternative: aliases have entries of their own.
// variants.size() means no match.
std::size_t match_variant(std::span<const VariantEntry> variants, std::string_view name) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const auto& s = variants[i].name;
    if (s.size() == name.size() && std::memcmp(s.data(), name.data(), name.size()) == 0) return i;
  }
  return variants.size();
}

std::string unknown_variant_text(std::span<const VariantEntry> variants, std::string_view name) {
  std::vector<std::string_view> names;
  names.reserve(variants.size());
  for (const auto& s : variants) names.push_back(s.name);
  std::string d = "unknown variant `";
  d += name;
  d += "`, expected ";
  d += expected_names(names);
  return d;
}

const char* unit_for_data_text(VariantForm form) {
  return form == VariantForm::newtype ? "invalid type: unit variant, expected newtype variant"
                                      : "invalid type: unit variant, expected struct variant";
}

}  // namespace

JsonResult<std::size_t> read_enum_stream(Reader& r, std::span<const VariantEntry> variants, void* ctx,
                                         ReadVariantFn read_body) {
  int c = r.peek_skip_ws();
  if (c == '"') {
    r.bump();
    std::string_view name = VL_TRY(r.parse_string());
    std::size_t i = match_variant(variants, name);
    if (i == variants.size()) return std::unexpected(r.error(unknown_variant_text(variants, name)));
    // A bare string can stand for a unit variant alone, since the other forms need a body.
    if (variants[i].form != VariantForm::unit) return std::unexpected(r.error(unit_for_data_text(variants[i].form)));
    return i;
  }
  if (c == '{') {
    VL_CHECK(r.enter());
    r.bump();
    int k = r.peek_skip_ws();
    if (k == -1) return std::unexpected(r.error("EOF while parsing an object"));
    if (k == '}') return std::unexpected(r.peek_error("expected value"));
    if (k != '"') return std::unexpected(r.peek_error("key must be a string"));
    r.bump();
    std::string_view name = VL_TRY(r.parse_string());
    std::size_t i = match_variant(variants, name);
    if (i == variants.size()) return std::unexpected(r.error(unknown_variant_text(variants, name)));
    VL_CHECK(r.expect_colon());
    if (variants[i].form == VariantForm::unit) {
      // read_null() consumes nothing when the body is something else, so invalid_type() can still
      // read and describe it.
      bool is_null = VL_TRY(r.read_null());
      if (!is_null) return std::unexpected(r.invalid_type("unit"));
    } else {
      // Unit enumerations pass a null read_body; their table holds unit forms alone, so this
      // branch is not reached for them.
      VL_CHECK(read_body(ctx, r, i));
    }
    int e = r.peek_skip_ws();
    if (e == '}') {
      r.bump();
      // The braces are handled by hand here rather than through next_key(), so the budget taken by
      // enter() must be given back explicitly.
      r.leave();
      return i;
    }
    if (e == -1) return std::unexpected(r.error("EOF while parsing an object"));
    // A comma lands here as well: the object must hold exactly one member.
    return std::unexpected(r.peek_error("expected value"));
  }
  if (c == -1) return std::unexpected(r.error("EOF while parsing a value"));
  // Numbers, arrays and other wrong kinds get this short message, whereas read_enum_value
  // describes what it found.
  return std::unexpected(r.peek_error("expected value"));
}

JsonResult<std::size_t> read_enum_value(const Value& v, std::span<const VariantEntry> variants, void* ctx,
                                        VariantFromValueFn body_from_value) {
  if (v.is_string()) {
    std::size_t i = match_variant(variants, v.as_string());
    if (i == variants.size()) return std::unexpected(value_error(unknown_variant_text(variants, v.as_string())));
    if (variants[i].form != VariantForm::unit) return std::unexpected(value_error(unit_for_data_text(variants[i].form)));
    return i;
  }
  if (v.is_object()) {
    // This must precede front(), which needs a non-empty object.
    if (v.size() != 1) return std::unexpected(value_error("invalid value: map, expected map with a single key"));
    const auto& [name, body] = v.as_object().front();
    std::size_t i = match_variant(variants, name);
    if (i == variants.size()) return std::unexpected(value_error(unknown_variant_text(variants, name)));
    switch (variants[i].form) {
      case VariantForm::unit:
        if (!body.is_null()) return std::unexpected(value_invalid_type(body, "unit"));
        return i;
      case VariantForm::structure:
        // Without this test an array body would reach the record codec, which also accepts the
        // sequence form.
        if (!body.is_object()) return std::unexpected(value_invalid_type(body, "struct variant"));
        break;
      case VariantForm::newtype: break;
    }
    VL_CHECK(body_from_value(ctx, body, i));
    return i;
  }
  return std::unexpected(value_invalid_type(v, "string or map"));
}

}  // namespace venlora::json
