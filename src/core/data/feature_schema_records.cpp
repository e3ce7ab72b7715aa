#include "core/data/feature_schema_records.hpp"

#include <array>

#include <fmt/format.h>

namespace venlora::core {

namespace {

constexpr std::array<std::string_view, 6> kKindNames = {"Numeric", "Spatial", "Categorical", "Ordinal", "Periodic",
                                                        "SparseSet"};
constexpr int kPeriodic = 4;

int kind_index(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<int>(i);
  return -1;
}

FeatureKind kind_of(int index) {
  switch (index) {
    case 0: return {NumericKind{}};
    case 1: return {SpatialKind{}};
    case 2: return {CategoricalKind{}};
    case 3: return {OrdinalKind{}};
    default: return {SparseSetKind{}};
  }
}

json::JsonError unknown_kind(const json::Reader& r, std::string_view name) {
  return r.error(fmt::format(
      "unknown variant `{}`, expected one of `Numeric`, `Spatial`, `Categorical`, `Ordinal`, `Periodic`, `SparseSet`",
      name));
}

json::JsonStatus read_period(json::Reader& r, std::uint32_t& period) {
  int c = r.peek_skip_ws();
  if (c == '[') {
    VL_CHECK(r.begin_array("struct variant FeatureKind::Periodic"));
    bool first = true;
    bool more = VL_TRY(r.next_element(first));
    if (!more) return std::unexpected(r.error("invalid length 0, expected struct variant FeatureKind::Periodic with 1 element"));
    VL_CHECK(r.read_u32(period));
    return r.end_fixed_array();
  }
  VL_CHECK(r.begin_object("struct variant FeatureKind::Periodic"));
  bool first = true, seen = false;
  std::string_view key;
  for (;;) {
    bool more = VL_TRY(r.next_key(first, key));
    if (!more) break;
    if (key == "period") {
      if (seen) return std::unexpected(r.error("duplicate field `period`"));
      seen = true;
      VL_CHECK(r.expect_colon());
      VL_CHECK(r.read_u32(period));
    } else {
      VL_CHECK(r.expect_colon());
      VL_CHECK(r.skip_value());
    }
  }
  if (!seen) return std::unexpected(r.error("missing field `period`"));
  return {};
}

}  // namespace

json::JsonStatus read_feature_kind(json::Reader& r, FeatureKind& out) {
  int c = r.peek_skip_ws();
  if (c == '"') {
    r.bump();
    std::string_view name = VL_TRY(r.parse_string());
    int index = kind_index(name);
    if (index < 0) return std::unexpected(unknown_kind(r, name));
    if (index == kPeriodic) return std::unexpected(r.error("invalid type: unit variant, expected struct variant"));
    out = kind_of(index);
    return {};
  }
  if (c != '{') return std::unexpected(r.peek_error("expected value"));
  VL_CHECK(r.begin_object("enum FeatureKind"));
  bool first = true;
  std::string_view key;
  bool more = VL_TRY(r.next_key(first, key));
  if (!more) return std::unexpected(r.error("invalid value: map, expected map with a single key"));
  int index = kind_index(key);
  if (index < 0) return std::unexpected(unknown_kind(r, std::string(key)));
  VL_CHECK(r.expect_colon());
  if (index == kPeriodic) {
    std::uint32_t period = 0;
    VL_CHECK(read_period(r, period));
    out = {PeriodicKind{period}};
  } else {
    bool is_null = VL_TRY(r.read_null());
    if (!is_null) return std::unexpected(r.invalid_type("unit variant"));
    out = kind_of(index);
  }
  more = VL_TRY(r.next_key(first, key));
  if (more) return std::unexpected(r.error("invalid value: map, expected map with a single key"));
  return {};
}

json::JsonStatus read_feature_schema(json::Reader& r, FeatureSchema& out) {
  auto read_names = [&](json::Reader& rr) {
    return rr.read_array("a sequence", [&](json::Reader& e) -> json::JsonStatus {
      std::string name;
      VL_CHECK(e.read_string(name));
      out.names.push_back(std::move(name));
      return {};
    });
  };
  auto read_kinds = [&](json::Reader& rr) {
    return rr.read_array("a sequence", [&](json::Reader& e) -> json::JsonStatus {
      FeatureKind kind;
      VL_CHECK(read_feature_kind(e, kind));
      out.kinds.push_back(kind);
      return {};
    });
  };
  int c = r.peek_skip_ws();
  if (c == '[') {
    VL_CHECK(r.begin_array("struct FeatureSchema"));
    bool first = true;
    bool more = VL_TRY(r.next_element(first));
    if (!more) return {};
    VL_CHECK(read_names(r));
    more = VL_TRY(r.next_element(first));
    if (!more) return {};
    VL_CHECK(read_kinds(r));
    return r.end_fixed_array();
  }
  VL_CHECK(r.begin_object("struct FeatureSchema"));
  bool first = true, seen_names = false, seen_kinds = false;
  std::string_view key;
  for (;;) {
    bool more = VL_TRY(r.next_key(first, key));
    if (!more) return {};
    if (key == "names") {
      if (seen_names) return std::unexpected(r.error("duplicate field `names`"));
      seen_names = true;
      VL_CHECK(r.expect_colon());
      VL_CHECK(read_names(r));
    } else if (key == "kinds") {
      if (seen_kinds) return std::unexpected(r.error("duplicate field `kinds`"));
      seen_kinds = true;
      VL_CHECK(r.expect_colon());
      VL_CHECK(read_kinds(r));
    } else {
      VL_CHECK(r.expect_colon());
      VL_CHECK(r.skip_value());
    }
  }
}

json::JsonResult<FeatureSchema> parse_feature_schema_text(std::string_view text) {
  json::Reader r(text);
  FeatureSchema schema;
  VL_CHECK(read_feature_schema(r, schema));
  VL_CHECK(r.finish());
  return schema;
}

void write_feature_kind(json::Writer& w, const FeatureKind& kind) {
  std::size_t index = kind.value.index();
  if (index == kPeriodic) {
    w.begin_object();
    w.key("Periodic");
    w.begin_object();
    w.field_u64("period", kind.period());
    w.end_object();
    w.end_object();
    return;
  }
  w.string(kKindNames[index]);
}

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

}  // namespace venlora::core
