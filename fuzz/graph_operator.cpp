// The graph neural operator's JSON texts: the input holds the field, the
// coordinates and the exogenous fields, one text per line. Each text reads
// as a numeric matrix or fails with a reader error; when all three read, a
// prediction over a ring of edges either fails with an invalid argument or
// gives one row per step whose text reads back as JSON.
#include <string>
#include <vector>

#include "harness.hpp"
#include "neural/operator/operator_json.hpp"
#include "support/json/reader.hpp"

using namespace venlora;
namespace go = neural::graph_operator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (int k = 0; k < 2; ++k) {
    const std::size_t cut = text.find('\n', start);
    if (cut == std::string_view::npos) return 0;
    parts.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  parts.push_back(text.substr(start));
  std::vector<go::FieldMatrix> matrices;
  for (auto part : parts) {
    auto m = go::parse_field_matrix_json(part);
    if (!m) return 0;
    matrices.push_back(std::move(*m));
  }
  const std::uint64_t n = matrices[0].empty() ? 0 : matrices[0].front().size();
  std::vector<go::OperatorEdge> edges;
  for (std::uint64_t i = 0; i < n && i < 64; ++i) edges.push_back({i, (i + 1) % n, i % 2 ? -0.5 : 1.5});
  auto out = go::graph_neural_operator_predict_json(matrices[0], matrices[1], edges, matrices[2], 0.35, 0.08,
                                                    std::string("cpu"));
  if (!out) {
    fuzz::check(out.error().is_invalid_argument(), "operator failure other than an invalid argument",
                out.error().message());
    return 0;
  }
  json::Reader r(*out);
  json::Value v;
  fuzz::check(json::read_value(r, v).has_value() && r.finish().has_value(), "operator output does not read back", *out);
  fuzz::check(v.is_object(), "operator output is not an object", *out);
  return 0;
}
