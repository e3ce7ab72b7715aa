/*
 * Declares the JSON entry points of three records in parallel sets: writers, streaming readers,
 * parsed-value readers and whole-document parsers. The Codec specialisations at the end forward to
 * the first three sets and add no logic, so a record nested in a mapped record has the same JSON
 * form as one read or written directly. A change to a record's form belongs in the functions, not
 * in the codecs.
 */
#pragma once
// The JSON form of the graph regularisation records: the CSR graph, the
// graph penalty on split gains and the graph smoothing of leaf values.
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/graph/regularization.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

// Emits a complete object, so the two settings writers below can call it right after writing their
// "graph" key.
void write_csr_graph(json::Writer& w, const CsrGraph& graph);
void write_graph_split_regularization(json::Writer& w, const GraphSplitRegularization& settings);
void write_graph_leaf_smoothing(json::Writer& w, const GraphLeafSmoothing& settings);

// Text and file paths. The optional forms take null as none.
json::JsonStatus read_csr_graph(json::Reader& r, CsrGraph& out);
// The readers return a status and fill `out` in place; the document parsers further down return
// the record itself inside a JsonResult.
json::JsonStatus read_graph_split_regularization(json::Reader& r, GraphSplitRegularization& out);
json::JsonStatus read_graph_leaf_smoothing(json::Reader& r, GraphLeafSmoothing& out);
// Null clears whatever `out` held before. Any other input is read as a full record and replaces
// the content only once that read has succeeded.
json::JsonStatus read_optional_graph_split_regularization(json::Reader& r,
                                                          std::optional<GraphSplitRegularization>& out);
json::JsonStatus read_optional_graph_leaf_smoothing(json::Reader& r, std::optional<GraphLeafSmoothing>& out);

// Parsed-value path.
json::JsonStatus read_csr_graph_value(const json::Value& v, CsrGraph& out);
json::JsonStatus read_graph_split_regularization_value(const json::Value& v, GraphSplitRegularization& out);
json::JsonStatus read_graph_leaf_smoothing_value(const json::Value& v, GraphLeafSmoothing& out);
// Same null and replacement rules as the streaming form, with null taken from the value's own
// kind.
json::JsonStatus read_optional_graph_split_regularization_value(const json::Value& v,
                                                                std::optional<GraphSplitRegularization>& out);
json::JsonStatus read_optional_graph_leaf_smoothing_value(const json::Value& v,
                                                          std::optional<GraphLeafSmoothing>& out);

// Whole documents of one record.
json::JsonResult<CsrGraph> parse_csr_graph_text(std::string_view text);
json::JsonResult<GraphSplitRegularization> parse_graph_split_regularization_text(std::string_view text);
json::JsonResult<GraphLeafSmoothing> parse_graph_leaf_smoothing_text(std::string_view text);
json::JsonResult<GraphLeafSmoothing> read_graph_leaf_smoothing_file(std::FILE* file);
json::JsonResult<GraphSplitRegularization> read_graph_split_regularization_file(std::FILE* file);

}  // namespace venlora::core

// Members of records declared through the record-mapping layer use these
// readers and writers.
namespace venlora::json {

// An explicit specialisation must be declared before anything instantiates Codec for the same
// type, so code that maps a member of one of these types needs this header first.
template <>
struct Codec<core::CsrGraph> {
  // The same text is passed to the body reader in the source file; keep the two spellings in step,
  // here and in the two codecs below.
  static constexpr std::string_view word = "struct CsrGraph";
  static JsonStatus read(Reader& r, core::CsrGraph& out) { return core::read_csr_graph(r, out); }
  static JsonStatus from_value(const Value& v, core::CsrGraph& out) { return core::read_csr_graph_value(v, out); }
  static void write(Writer& w, const core::CsrGraph& v) { core::write_csr_graph(w, v); }
};

template <>
struct Codec<core::GraphSplitRegularization> {
  static constexpr std::string_view word = "struct GraphSplitRegularization";
  // The read and from_value pair mirrors the two sources: `read` consumes a stream, `from_value`
  // looks into an already parsed tree. Both end in the same template body, so they accept the same
  // keys.
  static JsonStatus read(Reader& r, core::GraphSplitRegularization& out) { return core::read_graph_split_regularization(r, out); }
  static JsonStatus from_value(const Value& v, core::GraphSplitRegularization& out) { return core::read_graph_split_regularization_value(v, out); }
  static void write(Writer& w, const core::GraphSplitRegularization& v) { core::write_graph_split_regularization(w, v); }
};

template <>
struct Codec<core::GraphLeafSmoothing> {
  static constexpr std::string_view word = "struct GraphLeafSmoothing";
  static JsonStatus read(Reader& r, core::GraphLeafSmoothing& out) { return core::read_graph_leaf_smoothing(r, out); }
  static JsonStatus from_value(const Value& v, core::GraphLeafSmoothing& out) { return core::read_graph_leaf_smoothing_value(v, out); }
  // Writes the keys graph, lambda and iterations, the same three that the readers of this record
  // know.
  static void write(Writer& w, const core::GraphLeafSmoothing& v) { core::write_graph_leaf_smoothing(w, v); }
};

}  // namespace venlora::json
