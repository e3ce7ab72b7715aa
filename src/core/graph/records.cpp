/*
 * Reads and writes the JSON objects of a CSR graph and of the two settings records that embed one.
 * Each record has one template body that maps key positions to fields, and that body serves both
 * sources, a streaming Reader and an already parsed Value. The public readers are thin calls to
 * those bodies, the optional readers put a null test in front, and the text and file entry points
 * hand the streaming readers to shared parse helpers. Writers emit keys in the order of the key
 * tables.
 */
#include "core/graph/records.hpp"

#include <array>

#include "core/records_common.hpp"

namespace venlora::core {

namespace {

using json::JsonStatus;
using json::Reader;
using json::Value;
using records::read_member;

// A key's position in its table is the index the body's callback switches on, so a table and its
// switch must be reordered together. In kGraphKeys "indices" sits at 2, and case 2 fills
// out.indices.
constexpr std::array<std::string_view, 4> kGraphKeys = {"node_count", "indptr", "indices", "weights"};
constexpr std::array<std::string_view, 2> kSplitRegKeys = {"graph", "lambda"};
constexpr std::array<std::string_view, 3> kSmoothingKeys = {"graph", "lambda", "iterations"};

// The generic callbacks below see either kind of source as `e`; overload resolution on its type
// picks the reader that fits.
JsonStatus read_graph_of(Reader& r, CsrGraph& g) { return read_csr_graph(r, g); }
JsonStatus read_graph_of(const Value& v, CsrGraph& g) { return read_csr_graph_value(v, g); }

template <class Src>
JsonStatus graph_body(Src& src, CsrGraph& out) {
  // The mask has one set bit per key: four keys give 0xF here, two give 0x3 and three give 0x7
  // below. A new key touches the table, the mask, the switch and the writer.
  return records::read_body(src, "struct CsrGraph", kGraphKeys, 0xFu, [&](auto& e, std::size_t i) -> JsonStatus {
    switch (i) {
      case 0: return read_member(e, out.node_count);
      case 1: return read_member(e, out.indptr);
      case 2: return read_member(e, out.indices);
      // The last key takes the default branch so the callback returns on every path. A further key
      // without its own case would therefore be read into weights.
      default: return read_member(e, out.weights);
    }
  });
}

template <class Src>
JsonStatus split_reg_body(Src& src, GraphSplitRegularization& out) {
  return records::read_body(src, "struct GraphSplitRegularization", kSplitRegKeys, 0x3u,
                            [&](auto& e, std::size_t i) -> JsonStatus {
                              // The nested graph goes back through graph_body for the same kind of
                              // source, so a graph has one set of rules whether it stands alone or
                              // inside a settings record.
                              if (i == 0) return read_graph_of(e, out.graph);
                              return read_member(e, out.lambda);
                            });
}

template <class Src>
JsonStatus smoothing_body(Src& src, GraphLeafSmoothing& out) {
  return records::read_body(src, "struct GraphLeafSmoothing", kSmoothingKeys, 0x7u,
                            [&](auto& e, std::size_t i) -> JsonStatus {
                              switch (i) {
                                case 0: return read_graph_of(e, out.graph);
                                case 1: return read_member(e, out.lambda);
                                default: return read_member(e, out.iterations);
                              }
                            });
}

template <class T, class F>
JsonStatus read_optional(Reader& r, std::optional<T>& out, F&& read) {
  // The null question is put to the reader before the record is read, because both work on the
  // same stream position.
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  // Filling a local first means a failed read returns with `out` still holding its earlier
  // content. T must be default constructible for this.
  T value{};
  VL_CHECK(read(r, value));
  out = std::move(value);
  return {};
}

// Same contract as the streaming overload, but a parsed value can be asked for null directly, with
// no status to pass on.
template <class T, class F>
JsonStatus read_optional(const Value& v, std::optional<T>& out, F&& read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  VL_CHECK(read(v, value));
  out = std::move(value);
  return {};
}

}  // namespace

void write_csr_graph(json::Writer& w, const CsrGraph& graph) {
  w.begin_object();
  w.field_u64("node_count", graph.node_count);
  w.key("indptr");
  w.u64_array(graph.indptr);
  w.key("indices");
  w.u64_array(graph.indices);
  w.key("weights");
  w.f64_array(graph.weights);
  w.end_object();
}

void write_graph_split_regularization(json::Writer& w, const GraphSplitRegularization& settings) {
  w.begin_object();
  w.key("graph");
  // The key has to be written before the nested call, which emits a whole object as that key's
  // value.
  write_csr_graph(w, settings.graph);
  w.field_f64("lambda", settings.lambda);
  w.end_object();
}

void write_graph_leaf_smoothing(json::Writer& w, const GraphLeafSmoothing& settings) {
  w.begin_object();
  w.key("graph");
  write_csr_graph(w, settings.graph);
  w.field_f64("lambda", settings.lambda);
  w.field_u64("iterations", settings.iterations);
  w.end_object();
}

JsonStatus read_csr_graph(Reader& r, CsrGraph& out) { return graph_body(r, out); }
JsonStatus read_graph_split_regularization(Reader& r, GraphSplitRegularization& out) { return split_reg_body(r, out); }
JsonStatus read_graph_leaf_smoothing(Reader& r, GraphLeafSmoothing& out) { return smoothing_body(r, out); }
JsonStatus read_optional_graph_split_regularization(Reader& r, std::optional<GraphSplitRegularization>& out) {
  // The reader passed in must take the same source type as the overload chosen by `r`; the _value
  // variants below pair a Value with a _value reader.
  return read_optional(r, out, read_graph_split_regularization);
}
JsonStatus read_optional_graph_leaf_smoothing(Reader& r, std::optional<GraphLeafSmoothing>& out) {
  return read_optional(r, out, read_graph_leaf_smoothing);
}

JsonStatus read_csr_graph_value(const Value& v, CsrGraph& out) { return graph_body(v, out); }
JsonStatus read_graph_split_regularization_value(const Value& v, GraphSplitRegularization& out) {
  return split_reg_body(v, out);
}
JsonStatus read_graph_leaf_smoothing_value(const Value& v, GraphLeafSmoothing& out) { return smoothing_body(v, out); }
JsonStatus read_optional_graph_split_regularization_value(const Value& v,
                                                          std::optional<GraphSplitRegularization>& out) {
  return read_optional(v, out, read_graph_split_regularization_value);
}
JsonStatus read_optional_graph_leaf_smoothing_value(const Value& v, std::optional<GraphLeafSmoothing>& out) {
  return read_optional(v, out, read_graph_leaf_smoothing_value);
}

json::JsonResult<CsrGraph> parse_csr_graph_text(std::string_view text) {
  // The template argument fixes the record type of the result, and the reader beside it must fill
  // that same type.
  return records::parse_text<CsrGraph>(text, read_csr_graph);
}
json::JsonResult<GraphSplitRegularization> parse_graph_split_regularization_text(std::string_view text) {
  return records::parse_text<GraphSplitRegularization>(text, read_graph_split_regularization);
}
json::JsonResult<GraphLeafSmoothing> parse_graph_leaf_smoothing_text(std::string_view text) {
  return records::parse_text<GraphLeafSmoothing>(text, read_graph_leaf_smoothing);
}
json::JsonResult<GraphLeafSmoothing> read_graph_leaf_smoothing_file(std::FILE* file) {
  return records::parse_file<GraphLeafSmoothing>(file, read_graph_leaf_smoothing);
}
json::JsonResult<GraphSplitRegularization> read_graph_split_regularization_file(std::FILE* file) {
  return records::parse_file<GraphSplitRegularization>(file, read_graph_split_regularization);
}

}  // namespace venlora::core
