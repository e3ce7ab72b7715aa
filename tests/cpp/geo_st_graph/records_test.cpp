/*
 * Checks the JSON reading and writing of the sparse graph and of the backend selection. Both
 * records can be read from an object with named fields or from an array in field order, and both
 * are written as compact objects. Reading judges types and presence of fields, not meaning, so a
 * caller must still validate what it gets. Refusals are compared word for word, including the line
 * and column.
 */
#include <gtest/gtest.h>

#include "geo_st/graph/backend_json.hpp"
#include "geo_st/graph/csr_adjacency_json.hpp"
#include "support/json/record.hpp"

using namespace venlora;
using geo_st::ComputeBackendSelection;
using geo_st::ComputeBackendSelectionCodec;
using geo_st::CsrAdjacency;

namespace {

// The reader's message, or "" when the text reads.
template <class T, class C = json::Codec<T>>
std::string read_error(std::string_view text) {
  auto r = json::parse_json_text<T, C>(text);
  return r ? "" : r.error().message();
}

// The selection is read through a codec named explicitly, so the helper's default codec does not
// apply here.
std::string selection_error(std::string_view text) {
  return read_error<ComputeBackendSelection, ComputeBackendSelectionCodec>(text);
}

}  // namespace

TEST(CsrAdjacencyRecord, BothFormsAndShapeOnlyReading) {
  auto object = json::parse_json_text<CsrAdjacency>(R"({"indptr":[0,1],"indices":[0],"data":[1]})");
  auto array = json::parse_json_text<CsrAdjacency>("[[0,1],[0],[1.0]]");
  ASSERT_TRUE(object && array);
  // The object spells its weight as the integer 1 and the array as 1.0; both must read to the same
  // double.
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->data, std::vector<double>{1.0});
  // The CSR invariants are the model's to check.
  EXPECT_EQ(read_error<CsrAdjacency>(R"({"indptr":[0,2,1],"indices":[5],"data":[1]})"), "");
  EXPECT_EQ(json::to_json(CsrAdjacency{{0, 1, 2}, {1, 0}, {0.5, 0.5}}),
            R"({"indptr":[0,1,2],"indices":[1,0],"data":[0.5,0.5]})");
}

TEST(CsrAdjacencyRecord, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1 and mark where reading stopped. A missing field is noticed at the closing
  // brace, column 30 in the first case, and a bad number at its last character, as with -1 ending
  // in column 13.
  const Case cases[] = {
      {R"({"indptr":[0,1],"indices":[0]})", "missing field `data` at line 1 column 30"},
      {R"({})", "missing field `indptr` at line 1 column 2"},
      {R"({"indptr":[-1],"indices":[],"data":[]})", "invalid value: integer `-1`, expected usize at line 1 column 13"},
      {R"({"indptr":[1.5],"indices":[],"data":[]})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 14"},
      {R"({"indptr":[0,1],"indices":[-1],"data":[1.0]})",
       "invalid value: integer `-1`, expected usize at line 1 column 29"},
      {R"({"indptr":[0,1],"indices":[0],"data":[null]})", "invalid type: null, expected f64 at line 1 column 42"},
      {"[[0,1],[0]]", "invalid length 2, expected struct CsrAdjacency with 3 elements at line 1 column 11"},
      {"null", "invalid type: null, expected struct CsrAdjacency at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<CsrAdjacency>(c.text), c.message) << c.text;
}

TEST(ComputeBackendSelectionRecord, ReadsShapesAsStored) {
  auto s = json::parse_json_text<ComputeBackendSelection, ComputeBackendSelectionCodec>(
      R"({"requested":"cpu","selected":"cpu","available":["cpu"],"note":1})");
  ASSERT_TRUE(s.has_value());
  // The extra key "note" is skipped without an error and leaves no trace in the record.
  EXPECT_EQ(*s, (ComputeBackendSelection{"cpu", "cpu", {"cpu"}}));
  EXPECT_EQ(selection_error(R"(["auto","webgpu",["cpu","webgpu"]])"), "");
  // An unknown backend name and an empty list of available ones still read, because names are not
  // checked at this stage.
  EXPECT_EQ(selection_error(R"({"requested":"tpu","selected":"none","available":[]})"), "");
  struct Case {
    const char* text;
    const char* message;
  };
  // The repeated key is refused at column 48, the colon after it, so its second value is never
  // taken, even though it equals the first.
  const Case cases[] = {
      {R"({"requested":"cpu","selected":"cpu"})", "missing field `available` at line 1 column 36"},
      {R"({"selected":"cpu","available":[]})", "missing field `requested` at line 1 column 33"},
      {R"(["cpu","cpu"])", "invalid length 2, expected struct ComputeBackendSelection with 3 elements at line 1 column 13"},
      {R"({"requested":"cpu","selected":"cpu","requested":"cpu","available":[]})",
       "duplicate field `requested` at line 1 column 48"},
      {R"({"requested":"cpu","selected":"cpu","available":null})", "invalid type: null, expected a sequence at line 1 column 52"},
      {R"({"requested":"cpu","selected":1,"available":[]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {"7", "invalid type: integer `7`, expected struct ComputeBackendSelection at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(selection_error(c.text), c.message) << c.text;
}

TEST(ComputeBackendSelectionRecord, CompactText) {
  std::string out;
  json::Writer w(out);
  // The writer appends to the string it was given, and the fields come out in the same order that
  // the array form is read in.
  ComputeBackendSelectionCodec::write(w, ComputeBackendSelection{"cpu", "cpu", {"cpu"}});
  EXPECT_EQ(out, R"({"requested":"cpu","selected":"cpu","available":["cpu"]})");
}
