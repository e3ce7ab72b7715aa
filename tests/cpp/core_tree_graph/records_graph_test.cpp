/*
 * Checks the JSON form of the graph records: exact output, round trips, accepted variants and
 * exact error messages. Records are written through json::Codec and read back in three ways, by
 * read_text, read_file and, through from_value, read_value. The codecs check shape and type only,
 * so graphs that CsrGraph::try_new would refuse must still load. Errors from the two text routes
 * end with a line and column, while errors from from_value carry no position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tree/graph/regularization_json.hpp"
#include "support/json/record.hpp"
#include "records_test_util.hpp"

namespace venlora::core {
namespace {

using records_test::error_of;
using records_test::read_file;
using records_test::read_text;
using records_test::read_value;
using records_test::write_with;

// Weights are compared with ==, so a round trip must give back equal doubles, and a graph holding
// NaN would not even match itself.
bool same(const CsrGraph& a, const CsrGraph& b) {
  return a.node_count == b.node_count && a.indptr == b.indptr && a.indices == b.indices && a.weights == b.weights;
}

// Aggregate initialisation skips the checks of try_new. The edges run one way round the cycle 0 ->
// 1 -> 2 -> 0, with weights that are exact in binary.
CsrGraph triangle() { return CsrGraph{3, {0, 1, 2, 3}, {1, 2, 0}, {1.0, 0.5, 2.25}}; }

TEST(RecordsGraph, GoldenTexts) {
  GraphLeafSmoothing one{CsrGraph{1, {0, 0}, {}, {}}, 0.5, 3};
  // Empty arrays stay on one line as [] even in the pretty layout, while arrays with elements put
  // each one on its own line.
  EXPECT_EQ(write_with([&](json::Writer& w) { json::Codec<GraphLeafSmoothing>::write(w, one); }, json::Layout::pretty),
            "{\n"
            "  \"graph\": {\n"
            "    \"node_count\": 1,\n"
            "    \"indptr\": [\n"
            "      0,\n"
            "      0\n"
            "    ],\n"
            "    \"indices\": [],\n"
            "    \"weights\": []\n"
            "  },\n"
            "  \"lambda\": 0.5,\n"
            "  \"iterations\": 3\n"
            "}");
  GraphSplitRegularization reg{triangle(), 2.0};
  // Whole numbers held as doubles keep their ".0", which sets the weights and lambda apart from
  // the integer fields.
  EXPECT_EQ(write_with([&](json::Writer& w) { json::Codec<GraphSplitRegularization>::write(w, reg); }, json::Layout::compact),
            R"({"graph":{"node_count":3,"indptr":[0,1,2,3],"indices":[1,2,0],"weights":[1.0,0.5,2.25]},"lambda":2.0})");
}

TEST(RecordsGraph, RoundTripsOnEveryPath) {
  // The negative lambda here and the graph without nodes below break the graph rules on purpose:
  // the codec has to carry them unchanged.
  GraphSplitRegularization reg{triangle(), -0.125};
  GraphLeafSmoothing smooth{CsrGraph{0, {0}, {}, {}}, 1e-9, 0};
  for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
    std::string reg_text = write_with([&](json::Writer& w) { json::Codec<GraphSplitRegularization>::write(w, reg); }, layout);
    std::string smooth_text = write_with([&](json::Writer& w) { json::Codec<GraphLeafSmoothing>::write(w, smooth); }, layout);
    // The lambda is generic so that it fits whatever result types the readers return. A failed
    // ASSERT leaves only the lambda, so the remaining routes are still tried.
    auto checks = [&](const auto& r, const auto& s) {
      ASSERT_TRUE(r) << error_of(r);
      ASSERT_TRUE(s) << error_of(s);
      EXPECT_TRUE(same(r->graph, reg.graph));
      EXPECT_EQ(r->lambda, reg.lambda);
      EXPECT_TRUE(same(s->graph, smooth.graph));
      EXPECT_EQ(s->lambda, smooth.lambda);
      EXPECT_EQ(s->iterations, smooth.iterations);
    };
    checks(read_text<GraphSplitRegularization>(reg_text, json::Codec<GraphSplitRegularization>::read),
           read_text<GraphLeafSmoothing>(smooth_text, json::Codec<GraphLeafSmoothing>::read));
    checks(read_file<GraphSplitRegularization>(reg_text, json::Codec<GraphSplitRegularization>::read),
           read_file<GraphLeafSmoothing>(smooth_text, json::Codec<GraphLeafSmoothing>::read));
    checks(read_value<GraphSplitRegularization>(reg_text, json::Codec<GraphSplitRegularization>::from_value),
           read_value<GraphLeafSmoothing>(smooth_text, json::Codec<GraphLeafSmoothing>::from_value));
  }
  // Array forms, keys in any order, unknown keys of any shape skipped; no graph rule is checked.
  for (std::string_view text : {R"([3,[0,1,2,3],[1,2,0],[1,0.5,2.25]])",
                                R"({"weights":[1,0.5,2.25],"x":{"y":[[{}]]},"indices":[1,2,0],"node_count":3,"indptr":[0,1,2,3]})"}) {
    // The array form relies on position: node_count, indptr, indices, weights. The weight written
    // as the integer 1 must read as the double 1.0.
    auto g = read_text<CsrGraph>(text, json::Codec<CsrGraph>::read);
    ASSERT_TRUE(g) << error_of(g);
    EXPECT_TRUE(same(*g, triangle()));
    auto v = read_value<CsrGraph>(text, json::Codec<CsrGraph>::from_value);
    ASSERT_TRUE(v) << error_of(v);
    EXPECT_TRUE(same(*v, triangle()));
  }
  // A key matches by its decoded text; an unknown key may repeat, a known one may not.
  auto escaped = read_text<CsrGraph>(R"({"node\u005fcount":0,"x":1,"x":2,"indptr":[0],"indices":[],"weights":[]})",
                                     json::Codec<CsrGraph>::read);
  // The raw string leaves the escape for the underscore to the JSON reader, so the key equals
  // node_count only once it is decoded.
  ASSERT_TRUE(escaped) << error_of(escaped);
  // The null is refused as soon as it is read, at its last character in column 18, before the
  // repeated key is reached.
  EXPECT_EQ(error_of(read_text<CsrGraph>(R"({"node_count":null,"node\u005fcount":1})", json::Codec<CsrGraph>::read)),
            "invalid type: null, expected usize at line 1 column 18");
  // Column 22 is the colon after the second key, so the repeat is reported ahead of its value.
  EXPECT_EQ(error_of(read_text<CsrGraph>(R"({"indptr":[],"indptr":[]})", json::Codec<CsrGraph>::read)),
            "duplicate field `indptr` at line 1 column 22");
  // The offsets end at 5 for two edges, the indices name node 9 of a one-node graph and the weight
  // is negative, yet the record loads.
  auto odd = read_text<CsrGraph>(R"({"node_count":1,"indptr":[5],"indices":[9,9],"weights":[-1]})", json::Codec<CsrGraph>::read);
  EXPECT_TRUE(odd) << error_of(odd);
  auto arr = read_text<GraphLeafSmoothing>(R"([[1,[0,0],[],[]],2,4])", json::Codec<GraphLeafSmoothing>::read);
  ASSERT_TRUE(arr) << error_of(arr);
  EXPECT_EQ(arr->lambda, 2.0);
  EXPECT_EQ(arr->iterations, 4u);
  // The optional member forms.
  std::optional<GraphLeafSmoothing> none = GraphLeafSmoothing{};
  json::Reader r(" null");
  ASSERT_TRUE(json::Codec<std::optional<GraphLeafSmoothing>>::read(r, none));
  EXPECT_FALSE(none.has_value());
  // The opposite case starts empty, and reading has to create the value. The graph inside may use
  // its array form while the outer record is an object.
  std::optional<GraphSplitRegularization> some;
  json::Reader r2(R"({"graph":[0,[0],[],[]],"lambda":1})");
  ASSERT_TRUE(json::Codec<std::optional<GraphSplitRegularization>>::read(r2, some));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->lambda, 1.0);
}

using records_test::Damaged;

TEST(RecordsGraph, DamagedInputsFailWithExactMessages) {
  // Each row gives the input, the message with its position for the text routes, and the message
  // for from_value. A missing field is noticed at the closing brace: in the first row that is
  // column 36. When several are missing, as in {"lambda":1}, the first in record order is named.
  // Keys are case-sensitive, so "Lambda" is skipped as unknown and lambda counts as missing. An
  // array that is too long is trailing characters to a text reader, which stops at the extra
  // element in column 22, but a wrong length of 4 to from_value, which reports the whole count.
  const std::vector<Damaged> cases = {
      {R"({"graph":[1,[0,0],[],[]],"lambda":1})", "missing field `iterations` at line 1 column 36", "missing field `iterations`"},
      {R"({"lambda":1})", "missing field `graph` at line 1 column 12", "missing field `graph`"},
      {R"({"graph":[1,[0,0],[],[]],"graph":1})", "duplicate field `graph` at line 1 column 33", ""},
      {R"([[1,[0,0],[],[]],2])", "invalid length 2, expected struct GraphLeafSmoothing with 3 elements at line 1 column 19",
       "invalid length 2, expected struct GraphLeafSmoothing with 3 elements"},
      {R"([[1,[0,0],[],[]],2,3,4])", "trailing characters at line 1 column 22", "invalid length 4, expected fewer elements in array"},
      {R"({"graph":[3,[0,1,2,3]],"lambda":1,"iterations":1})",
       "invalid length 2, expected struct CsrGraph with 4 elements at line 1 column 22",
       "invalid length 2, expected struct CsrGraph with 4 elements"},
      {R"({"graph":null,"lambda":1,"iterations":1})", "invalid type: null, expected struct CsrGraph at line 1 column 13",
       "invalid type: null, expected struct CsrGraph"},
      {R"({"graph":[1,[0,0],[],[]],"lambda":1,"iterations":2.5})",
       "invalid type: floating point `2.5`, expected usize at line 1 column 52", "invalid type: floating point `2.5`, expected usize"},
      {R"({"graph":[1,[0,0],[],[]],"lambda":1,"iterations":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 51", "invalid value: integer `-1`, expected usize"},
      {R"({"graph":[1,[0,0],[],[null]],"lambda":1,"iterations":1})",
       "invalid type: null, expected f64 at line 1 column 26", "invalid type: null, expected f64"},
      {R"({"graph":[1,[0,0],[],[]],"Lambda":1,"iterations":1})", "missing field `lambda` at line 1 column 51",
       "missing field `lambda`"},
      {R"("smooth")", "invalid type: string \"smooth\", expected struct GraphLeafSmoothing at line 1 column 8",
       "invalid type: string \"smooth\", expected struct GraphLeafSmoothing"},
      {R"({"graph":[1,[0,0],[],[]],"lambda":1,"iterations":1)", "EOF while parsing an object at line 1 column 50", ""},
      {R"({"graph":[1,[0,0],[],[]],"lambda":1,"iterations":1,})", "trailing comma at line 1 column 52", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(error_of(read_text<GraphLeafSmoothing>(c.text, json::Codec<GraphLeafSmoothing>::read)), c.text_error);
    // Reading from a file must report the same line and column as reading from memory.
    EXPECT_EQ(error_of(read_file<GraphLeafSmoothing>(c.text, json::Codec<GraphLeafSmoothing>::read)), c.text_error);
    // Rows with an empty value_error are checked on the text routes only.
    if (!c.value_error.empty()) {
      EXPECT_EQ(error_of(read_value<GraphLeafSmoothing>(c.text, json::Codec<GraphLeafSmoothing>::from_value)), c.value_error);
    }
  }
  // The first letter n already commits the reader to null, so the failure is at column 2, where i
  // stands in place of u.
  json::Reader r("nil");
  std::optional<GraphLeafSmoothing> out;
  EXPECT_EQ(error_of(json::Codec<std::optional<GraphLeafSmoothing>>::read(r, out)), "expected ident at line 1 column 2");
}

}  // namespace
}  // namespace venlora::core
