/*
 * Converts embedding table artifacts between their structures, JSON text and files. Most records
 * are declared as field tables that drive shared codecs, while the fallback has a handwritten
 * codec because its params depend on a strategy that may come after them. That codec reads either
 * straight from the text or from an already parsed value, and both routes share one strategy table
 * whose indices select the params rules. The functions at the end wrap parsing, writing, loading
 * and saving, and turn a loaded artifact into a lookup table.
 */
#include "neural/artifact/artifact_json.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "neural/artifact_file.hpp"
#include "support/json/artifact.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

namespace na = venlora::neural;

template <>
struct UnitEnumTraits<na::EmbeddingIdType> {
  static constexpr std::array<std::pair<std::string_view, na::EmbeddingIdType>, 1> variants{
      {{"u64", na::EmbeddingIdType::u64}}};
};

// The data of the parent-cell fallback, read only from an object.
template <>
struct RecordTraits<na::ParentCellFallback> {
  using P = na::ParentCellFallback;
  static constexpr std::string_view name = "ArtifactFallbackKind::ParentCell";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("parent_resolution", &P::parent_resolution)};
};

namespace {

// Both texts go into error messages: the first describes the fallback as a whole, the second only
// the params of the parent-cell strategy.
constexpr std::string_view kFallbackExpected = "adjacently tagged enum ArtifactFallbackKind";
constexpr std::string_view kParentCellExpected = "struct variant ArtifactFallbackKind::ParentCell";

// The strategy names as unit variants, so a name reads as a string or as
// {"name": null}.
constexpr std::array<VariantEntry, 3> kStrategies = {
    VariantEntry{na::ZeroVectorFallback::kJsonTag, VariantForm::unit, 0},
    VariantEntry{na::GlobalMeanVectorFallback::kJsonTag, VariantForm::unit, 1},
    VariantEntry{na::ParentCellFallback::kJsonTag, VariantForm::unit, 2}};

// Builds messages such as "missing field `params`".
std::string field_text(std::string_view what, std::string_view key) {
  return std::string(what) + " `" + std::string(key) + "`";
}

// The params of strategy `which`, from text.
JsonStatus read_params(Reader& r, std::size_t which, na::ArtifactFallbackKind& out) {
  // 2 is the index that kStrategies gives the parent cell, the one strategy that carries data.
  // Reordering that table means changing the index tests throughout this codec.
  if (which == 2) {
    if (r.peek_skip_ws() != '{') return std::unexpected(r.invalid_type(kParentCellExpected));
    na::ParentCellFallback p;
    VL_CHECK(Codec<na::ParentCellFallback>::read(r, p));
    out = {p};
    return {};
  }
  // The other two strategies accept nothing but null here, so even an empty object is a type
  // error.
  bool is_null = VL_TRY(r.read_null());
  if (!is_null)
    return std::unexpected(r.invalid_type(which == 0 ? na::ZeroVectorFallback::kUnitExpected
                                                     : na::GlobalMeanVectorFallback::kUnitExpected));
  out = which == 0 ? na::ArtifactFallbackKind::zero_vector() : na::ArtifactFallbackKind::global_mean_vector();
  return {};
}

// The same from a value held until the strategy was known.
JsonStatus params_from_value(const Value& v, std::size_t which, na::ArtifactFallbackKind& out) {
  // Must accept and refuse the same shapes as read_params, or the result would depend on whether
  // params came before or after the strategy.
  if (which == 2) {
    if (!v.is_object()) return std::unexpected(value_invalid_type(v, kParentCellExpected));
    na::ParentCellFallback p;
    VL_CHECK(Codec<na::ParentCellFallback>::from_value(v, p));
    out = {p};
    return {};
  }
  if (!v.is_null())
    return std::unexpected(value_invalid_type(v, which == 0 ? na::ZeroVectorFallback::kUnitExpected
                                                            : na::GlobalMeanVectorFallback::kUnitExpected));
  out = which == 0 ? na::ArtifactFallbackKind::zero_vector() : na::ArtifactFallbackKind::global_mean_vector();
  return {};
}

// For strategies without data only. Index 2 would come out as the global mean, so callers rule it
// out first.
na::ArtifactFallbackKind unit_of(std::size_t which) {
  return which == 0 ? na::ArtifactFallbackKind::zero_vector() : na::ArtifactFallbackKind::global_mean_vector();
}

}  // namespace

// Accepts a two-element array of strategy and params, or an object with those members in either
// order. The array needs both elements, with null as the params of a strategy without data,
// whereas the object may leave such params out.
JsonStatus Codec<na::ArtifactFallbackKind>::read(Reader& r, na::ArtifactFallbackKind& out) {
  const int c = r.peek_skip_ws();
  if (c == '[') {
    VL_CHECK(r.enter());
    r.bump();
    bool first = true;
    bool more = VL_TRY(r.next_element(first));
    // The length in the message is the number of elements already read: 0 here, and 1 when only
    // the strategy was present.
    if (!more) return std::unexpected(r.error(invalid_length_text(0, kFallbackExpected)));
    std::size_t which = VL_TRY(read_enum_stream(r, kStrategies, nullptr, nullptr));
    more = VL_TRY(r.next_element(first));
    if (!more) return std::unexpected(r.error(invalid_length_text(1, kFallbackExpected)));
    VL_CHECK(read_params(r, which, out));
    return r.end_fixed_array();
  }
  if (c != '{') return std::unexpected(r.invalid_type(kFallbackExpected));
  VL_CHECK(r.enter());
  r.bump();
  // Doubles as the record that a strategy was seen. Params need a separate flag, since they may be
  // read directly and never held.
  std::optional<std::size_t> which;
  bool have_params = false;
  std::optional<Value> held;  // params met before the strategy
  bool first = true;
  std::string_view key;
  for (;;) {
    bool more = VL_TRY(r.next_key(first, key));
    if (!more) break;
    const bool is_strategy = key == "strategy";
    const bool is_params = key == "params";
    // Tested before the value is read, so a repeat cannot overwrite the first one. Only the two
    // known names are checked; other members may repeat.
    if ((is_strategy && which) || (is_params && have_params)) {
      const std::string message = field_text("duplicate field", is_strategy ? "strategy" : "params");
      r.peek_skip_ws();
      return std::unexpected(r.peek_error(message));
    }
    VL_CHECK(r.expect_colon());
    if (is_strategy) {
      which = VL_TRY(read_enum_stream(r, kStrategies, nullptr, nullptr));
      // Reached when params came first, as in {"params": null, "strategy": ...}: the held value
      // can be interpreted only now.
      if (held) {
        // Reported where the strategy ends, the held value having no position.
        if (auto s = params_from_value(*held, *which, out); !s) return std::unexpected(r.error(s.error().description));
        // have_params stays true, so a second params member is still reported as a duplicate.
        held.reset();
      }
    } else if (is_params) {
      have_params = true;
      if (which) {
        VL_CHECK(read_params(r, *which, out));
      } else {
        // Without a strategy the expected shape is unknown, so the value is kept whole until one
        // arrives.
        VL_CHECK(read_value(r, held.emplace()));
      }
    } else {
      // Unknown members are passed over without an error.
      VL_CHECK(r.skip_value());
    }
  }
  // A missing strategy is reported first, even if params were present, because params mean nothing
  // without it.
  if (!which) return std::unexpected(r.error(field_text("missing field", "strategy")));
  if (!have_params) {
    // Only the parent cell needs params; for the others their absence means the same as null.
    if (*which == 2) return std::unexpected(r.error(field_text("missing field", "params")));
    out = unit_of(*which);
  }
  return {};
}

// The counterpart of read for a value already in memory. Both members are located before either is
// interpreted, so their order needs no special handling.
JsonStatus Codec<na::ArtifactFallbackKind>::from_value(const Value& v, na::ArtifactFallbackKind& out) {
  if (v.is_array()) {
    const Array& a = v.as_array();
    // Too few and too many elements get different expected texts, though both messages give the
    // actual length.
    if (a.size() < 2) return std::unexpected(value_error(invalid_length_text(a.size(), kFallbackExpected)));
    if (a.size() > 2) return std::unexpected(value_error(invalid_length_text(a.size(), "fewer elements in array")));
    std::size_t which = VL_TRY(read_enum_value(a[0], kStrategies, nullptr, nullptr));
    return params_from_value(a[1], which, out);
  }
  if (!v.is_object()) return std::unexpected(value_invalid_type(v, kFallbackExpected));
  const Value* strategy = nullptr;
  const Value* params = nullptr;
  for (const auto& [k, member] : v.as_object()) {
    if (k == "strategy") strategy = &member;
    if (k == "params") params = &member;
  }
  if (!strategy) return std::unexpected(value_error(field_text("missing field", "strategy")));
  std::size_t which = VL_TRY(read_enum_value(*strategy, kStrategies, nullptr, nullptr));
  if (!params) {
    if (which == 2) return std::unexpected(value_error(field_text("missing field", "params")));
    out = unit_of(which);
    return {};
  }
  return params_from_value(*params, which, out);
}

// Strategies without data are written with no params member at all, a form that both readers
// accept.
void Codec<na::ArtifactFallbackKind>::write(Writer& w, const na::ArtifactFallbackKind& v) {
  w.begin_object();
  w.field_string("strategy", v.name());
  if (const auto* parent = v.parent_cell_params()) {
    w.key("params");
    w.begin_object();
    w.field_u64("parent_resolution", parent->parent_resolution);
    w.end_object();
  }
  w.end_object();
}

template <>
struct RecordTraits<na::EmbeddingRow> {
  using R = na::EmbeddingRow;
  static constexpr std::string_view name = "EmbeddingRow";
  static constexpr auto fields = std::tuple{required<U64Codec>("id", &R::id), required("values", &R::values)};
};

// The fallback is the one member that may be absent, in which case the global mean vector is used;
// leaving out any other is an error.
template <>
struct RecordTraits<na::EmbeddingTableMetadata> {
  using M = na::EmbeddingTableMetadata;
  static constexpr std::string_view name = "EmbeddingTableMetadata";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &M::artifact_type),     required("artifact_version", &M::artifact_version),
      required<U64Codec>("dim", &M::dim),               required("id_type", &M::id_type),
      required<U64Codec>("row_count", &M::row_count),   required("checksum", &M::checksum),
      defaulted("fallback", &M::fallback, [] { return na::ArtifactFallbackKind::global_mean_vector(); })};
};

template <>
struct RecordTraits<na::EmbeddingTableArtifact> {
  using A = na::EmbeddingTableArtifact;
  static constexpr std::string_view name = "EmbeddingTableArtifact";
  static constexpr auto fields = std::tuple{required("metadata", &A::metadata), required("rows", &A::rows)};
};

// Instantiated here, after the field tables, because a trait specialization has to be declared
// before the first use that would instantiate it.
template struct DeclaredCodec<na::EmbeddingRow>;
template struct DeclaredCodec<na::EmbeddingTableMetadata>;
template struct DeclaredCodec<na::EmbeddingTableArtifact>;

}  // namespace venlora::json

namespace venlora::neural {

NeuralResult<EmbeddingTableArtifact> parse_embedding_table_artifact(std::string_view text) {
  auto parsed = json::parse_json_text<EmbeddingTableArtifact>(text, kArtifactReadOptions);
  if (!parsed) return std::unexpected(NeuralError::json(std::move(parsed.error())));
  // The explicit move matters: returning *parsed by itself would copy all the rows.
  return std::move(*parsed);
}

std::string write_embedding_table_artifact_text(const EmbeddingTableArtifact& artifact) {
  return json::to_json<EmbeddingTableArtifact>(artifact, json::Layout::pretty);
}

// The loaded artifact is moved into the table builder, and a load error is returned before any
// building starts.
NeuralResult<EmbeddingTable> read_embedding_table_artifact(const std::string& path) {
  auto artifact = load_artifact_file<EmbeddingTableArtifact>(path);
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  return build_entity_embedding_table(std::move(*artifact));
}

// JSON has no number for NaN or infinity, so the rows are scanned first and the place of the first
// such value goes along to the save. A NaN in the third row is named "rows[2].values".
NeuralStatus write_embedding_table_artifact(const EmbeddingTableArtifact& artifact, const std::string& path) {
  std::optional<std::string> non_finite;
  // The break below leaves only the inner loop; the test of non_finite is what ends the outer one
  // and keeps the first row found.
  for (std::size_t i = 0; i < artifact.rows.size() && !non_finite; ++i)
    for (float v : artifact.rows[i].values)
      if (!std::isfinite(v)) {
        non_finite = "rows[" + std::to_string(i) + "].values";
        break;
      }
  return save_finite_artifact(artifact, path, non_finite);
}

}  // namespace venlora::neural
