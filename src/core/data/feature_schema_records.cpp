/*
 * Reads and writes feature kinds and schemas as JSON by hand-written steps over a streaming
 * reader, a parsed value tree and a writer. Both reading paths share the templates for the
 * periodic body and the schema body, and differ in how a kind's variant head is taken apart. The
 * whole-text and whole-file functions start the streaming path at the schema. Reading checks form
 * only: lengths, duplicate names and a zero period are left to the schema's own validation.
 */
#include "core/data/feature_schema_records.hpp"

#include <array>

#include "core/records_common.hpp"

namespace venlora::core {

namespace {

using json::JsonStatus;
using json::Reader;
using json::Value;
using records::read_member;

// The order must equal that of the alternatives in FeatureKinds, because the writer indexes this
// array with the variant's index. The readers use the same positions, so kPeriodic and unit_kind
// have to move along with any change.
constexpr std::array<std::string_view, 6> kKindNames = {"Numeric", "Spatial", "Categorical", "Ordinal", "Periodic",
                                                        "SparseSet"};
constexpr std::size_t kPeriodic = 4;
constexpr std::array<std::string_view, 1> kPeriodKey = {"period"};
constexpr std::array<std::string_view, 2> kSchemaKeys = {"names", "kinds"};

// The default stands for index 5, SparseSet. Index 4 must not come here, as Periodic carries a
// payload; both readers branch off before the call.
FeatureKind unit_kind(std::size_t index) {
  switch (index) {
    case 0: return {NumericKind{}};
    case 1: return {SpatialKind{}};
    case 2: return {CategoricalKind{}};
    case 3: return {OrdinalKind{}};
    default: return {SparseSetKind{}};
  }
}

// Src is either a Reader or a Value, so the same body rules hold for both paths.
template <class Src>
JsonStatus period_body(Src& src, std::uint32_t& period) {
  return records::read_variant_body(src, "struct variant FeatureKind::Periodic", kPeriodKey, 1u,
                                    [&](auto& e, std::size_t) { return read_member(e, period); });
}

// This overload pair lets the generic lambda in schema_body pick the reader that suits its element
// type.
JsonStatus read_kind_of(Reader& r, FeatureKind& k) { return read_feature_kind(r, k); }
JsonStatus read_kind_of(const Value& v, FeatureKind& k) { return read_feature_kind_value(v, k); }

// Both members default to empty lists, in either form.
template <class Src>
JsonStatus schema_body(Src& src, FeatureSchema& out) {
  // Clearing first makes an absent member come out empty instead of keeping what the caller's
  // object held before.
  out.names.clear();
  out.kinds.clear();
  return records::read_body(src, "struct FeatureSchema", kSchemaKeys, 0u, [&](auto& e, std::size_t i) -> JsonStatus {
    // The index is the position in kSchemaKeys: 0 for names, 1 for kinds.
    if (i == 0) return read_member(e, out.names);
    return records::read_list(e, out.kinds, [](auto& x, FeatureKind& k) { return read_kind_of(x, k); });
  });
}

}  // namespace

// A kind without payload becomes a bare string such as "Ordinal"; a period of 7 becomes
// {"Periodic":{"period":7}}.
void write_feature_kind(json::Writer& w, const FeatureKind& kind) {
  std::size_t index = kind.value.index();
  if (index != kPeriodic) {
    w.string(kKindNames[index]);
    return;
  }
  w.begin_object();
  w.key("Periodic");
  w.begin_object();
  w.field_u64("period", kind.period());
  w.end_object();
  w.end_object();
}

// Both lists are written even when empty, so an empty schema gives {"names":[],"kinds":[]}.
void write_feature_schema(json::Writer& w, const FeatureSchema& schema) {
  w.begin_object();
  w.key("names");
  w.begin_array();
  for (const auto& n : schema.names) w.string(n);
  w.end_array();
  w.key("kinds");
  w.begin_array();
  for (const auto& k : schema.kinds) write_feature_kind(w, k);
  w.end_array();
  w.end_object();
}

std::string feature_schema_compact_json(const FeatureSchema& schema) {
  std::string out;
  json::Writer w(out);
  write_feature_schema(w, schema);
  return out;
}

std::optional<std::size_t> match_feature_kind_variant(std::string_view name) {
  // The matcher reports an unknown name as the length of the list, which is turned into an empty
  // optional here.
  std::size_t i = records::match_name(name, kKindNames);
  if (i == kKindNames.size()) return std::nullopt;
  return i;
}

// The head tells which variant was named and whether it came wrapped in an object. Periodic needs
// the wrapped form for its body, while the other kinds may come bare or wrapped around a unit
// body.
JsonStatus read_feature_kind(Reader& r, FeatureKind& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kKindNames));
  if (head.index == kPeriodic) {
    if (!head.wrapped) return records::fail(r, "invalid type: unit variant, expected struct variant");
    std::uint32_t period = 0;
    VL_CHECK(period_body(r, period));
    out = {PeriodicKind{period}};
  } else {
    if (head.wrapped) VL_CHECK(records::read_unit_body(r));
    out = unit_kind(head.index);
  }
  // The closing step comes last, after either body has been consumed, and is skipped for a bare
  // name. The kind is already assigned by then, so a failure here leaves it changed.
  if (head.wrapped) VL_CHECK(records::read_variant_close(r));
  return {};
}

JsonStatus read_feature_schema(Reader& r, FeatureSchema& out) { return schema_body(r, out); }

JsonStatus read_optional_feature_schema(Reader& r, std::optional<FeatureSchema>& out) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  // Reading into a local schema keeps the caller's optional as it was if the body fails. The plain
  // schema reader fills its target directly and may leave it partly read.
  FeatureSchema schema;
  VL_CHECK(schema_body(r, schema));
  out = std::move(schema);
  return {};
}

// Follows the rules of the streaming reader, with a null body pointer marking a bare name. The
// tree is already parsed, so there is no closing step.
JsonStatus read_feature_kind_value(const Value& v, FeatureKind& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kKindNames));
  if (head.index == kPeriodic) {
    if (!head.body) return records::value_fail("invalid type: unit variant, expected struct variant");
    std::uint32_t period = 0;
    VL_CHECK(period_body(*head.body, period));
    out = {PeriodicKind{period}};
    return {};
  }
  VL_CHECK(records::value_unit_body(head.body));
  out = unit_kind(head.index);
  return {};
}

JsonStatus read_feature_schema_value(const Value& v, FeatureSchema& out) { return schema_body(v, out); }

// Null clears the optional, as on the streaming path; any other value must be a full schema, and a
// failed read leaves the old one in place.
JsonStatus read_optional_feature_schema_value(const Value& v, std::optional<FeatureSchema>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  FeatureSchema schema;
  VL_CHECK(schema_body(v, schema));
  out = std::move(schema);
  return {};
}

json::JsonResult<FeatureSchema> parse_feature_schema_text(std::string_view text) {
  return records::parse_text<FeatureSchema>(text, read_feature_schema);
}

json::JsonResult<FeatureSchema> read_feature_schema_file(std::FILE* file) {
  return records::parse_file<FeatureSchema>(file, read_feature_schema);
}

}  // namespace venlora::core
