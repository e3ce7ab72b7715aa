/*
 * Checks the JSON codec of decision trees, from the single split up to lists of trees inside a
 * larger record, along with the two checks that guard saving and loading. Builders make trees in
 * memory; the tests write them, read them back from text, file and parsed value, and compare the
 * compact text. Damaged texts pin the messages of each route. The save check must refuse what
 * could not be read back, whether too deep or not finite, and the load check compares feature
 * indices with the feature count. Several tests share sample_tree and rely on its exact shape and
 * feature numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tree/node_json.hpp"
#include "support/json/record.hpp"
#include "records_test_util.hpp"
#include "tree_builders.hpp"

namespace venlora::core {
namespace {

using records_test::error_of;
using records_test::read_file;
using records_test::read_text;
using records_test::read_value;
using records_test::write_with;

using venlora::testing::axis_split;
using venlora::testing::branch;
using venlora::testing::fuzzy_split;
using venlora::testing::leaf;

// Every node kind and every split kind, a fuzzy split over a fuzzy split
// included, with values that need all of the float forms.
Tree sample_tree() {
  // Coefficients and features must have equal lengths, two here, or validate_tree_for_features
  // refuses the leaf. The features 2, 0 are not sorted, so a codec that reordered them would fail
  // the later check on lin.model.features.
  Node linear{LinearLeaf{LinearLeafModel{0.5, {1.25, -3e-7}, {2, 0}}, 4.0, 0.125}};
  // Two empty lists also count as equal lengths, so a linear leaf with nothing but an intercept
  // passes both checks.
  Node empty_linear{LinearLeaf{LinearLeafModel{-1.0, {}, {}}, 1.0, 0.0}};
  // This branch ends up at root.left, with two fuzzy layers around an axis split: Tricube with
  // bandwidth 2.0 outside, Gaussian with 0.25 inside. Later tests reach into the layers in this
  // order, so swapping them breaks those tests.
  Node inner_left = branch(fuzzy_split(fuzzy_split(axis_split(0, 1.5, false), 0.25, FuzzyKernel::Gaussian), 2.0, FuzzyKernel::Tricube),
                           leaf(2.0, 3.0, 0.25), std::move(linear), 7.5, 7.0);
  // The radius 1e16 is written in exponent form as 1e+16, while 10.5 and -2.0 take the plain form.
  Node gauss = branch(Split{Gaussian2DSplit{0, 1, 10.5, -2.0, 1e16, false}}, leaf(-0.1, 1.0, 0.0),
                      std::move(empty_linear), 0.5, 2.0);
  // The start 22.0 lies above the end 2.0 within a period of 24.0; the codec and both checks take
  // the pair as it stands. The largest 64-bit id in the child split would lose digits if it passed
  // through a double.
  Node periodic = branch(Split{PeriodicIntervalSplit{3, 24.0, 22.0, 2.0, true}},
                         branch(Split{SparseListContainsAnySplit{0, {3, std::numeric_limits<std::uint64_t>::max()}, true}},
                                leaf(1.0, 1.0, 0.0), leaf(2.0, 1.0, 0.0), 0.0, 2.0),
                         leaf(3.0, 1.0, 0.0), 1.0, 3.0);
  // Feature 4 is the highest index in the sample, and it sits at root.right. The feature count
  // test depends on this: five features are enough, four are not.
  Node right = branch(Split{SparseSetContainsAnySplit{4, {}, false}}, std::move(gauss), std::move(periodic), 2.0, 5.0);
  // The root uses features 1 and 2 and is checked before its children, which decides the message
  // when the model has only two features.
  return Tree{branch(Split{Diagonal2DSplit{1, 2, 0.6, -0.8, 3.0, true}}, std::move(inner_left), std::move(right),
                     123.456, 12.0)};
}

std::string compact(const Tree& t) { return write_with([&](json::Writer& w) { json::Codec<Tree>::write(w, t); }, json::Layout::compact); }
std::string pretty(const Tree& t) { return write_with([&](json::Writer& w) { json::Codec<Tree>::write(w, t); }, json::Layout::pretty); }

TEST(RecordsTree, RoundTripsInBothLayoutsOnEveryPath) {
  const Tree tree = sample_tree();
  // The compact text is the yardstick for both layouts, since pretty differs only in white space.
  // The sample holds no NaN or infinity, which would turn into null and fail to read.
  const std::string expected = compact(tree);
  for (const std::string& text : {compact(tree), pretty(tree)}) {
    auto from_text = read_text<Tree>(text, json::Codec<Tree>::read);
    ASSERT_TRUE(from_text) << error_of(from_text);
    EXPECT_EQ(compact(*from_text), expected);
    auto from_file = read_file<Tree>(text, json::Codec<Tree>::read);
    ASSERT_TRUE(from_file) << error_of(from_file);
    EXPECT_EQ(compact(*from_file), expected);
    auto from_value = read_value<Tree>(text, json::Codec<Tree>::from_value);
    ASSERT_TRUE(from_value) << error_of(from_value);
    EXPECT_EQ(compact(*from_value), expected);
  }
  // A few members checked on the value itself, not only through the writer.
  auto back = json::parse_json_text<Tree>(pretty(tree));
  ASSERT_TRUE(back);
  // The references below point into back, so it has to outlive the last of these checks.
  const auto& root = std::get<Branch>(back->root.value);
  // Comparing texts alone would miss a writer and a reader that mix up two members in the same
  // way. Here normal_x is 0.6 and normal_y is -0.8, so a swap would show.
  EXPECT_EQ(std::get<Diagonal2DSplit>(root.split.value).normal_y, -0.8);
  const auto& outer = std::get<FuzzySplit>(std::get<Branch>(root.left->value).split.value);
  EXPECT_EQ(outer.kernel, FuzzyKernel::Tricube);
  EXPECT_EQ(std::get<FuzzySplit>(outer.base->value).kernel, FuzzyKernel::Gaussian);
  const auto& lin = std::get<LinearLeaf>(std::get<Branch>(root.left->value).right->value);
  EXPECT_EQ(lin.model.coefficients, (std::vector<double>{1.25, -3e-7}));
  EXPECT_EQ(lin.model.features, (std::vector<std::uint64_t>{2, 0}));
}

TEST(RecordsTree, GoldenTexts) {
  // The literal fixes the member order: split, left, right, then gain and sample_weight_sum. Each
  // node and split is an object whose one key names its kind, so a branch adds two levels of
  // braces, which the nesting test counts.
  Tree small{branch(axis_split(0, 1.5, false), leaf(2.0, 3.0, 0.25),
                    Node{LinearLeaf{LinearLeafModel{0.5, {1.25}, {2}}, 4.0, 0.125}}, 7.5, 7.0)};
  EXPECT_EQ(compact(small),
            R"({"root":{"Branch":{"split":{"Axis":{"feature":0,"threshold":1.5,"missing_goes_left":false}},)"
            R"("left":{"Leaf":{"value":2.0,"sample_weight_sum":3.0,"training_loss":0.25}},)"
            R"("right":{"LinearLeaf":{"model":{"intercept":0.5,"coefficients":[1.25],"features":[2]},)"
            R"("sample_weight_sum":4.0,"training_loss":0.125}},"gain":7.5,"sample_weight_sum":7.0}}})");
  Tree one{leaf(1.0, 2.0, 0.0)};
  EXPECT_EQ(pretty(one),
            "{\n"
            "  \"root\": {\n"
            "    \"Leaf\": {\n"
            "      \"value\": 1.0,\n"
            "      \"sample_weight_sum\": 2.0,\n"
            "      \"training_loss\": 0.0\n"
            "    }\n"
            "  }\n"
            "}");
  // Empty lists stay on one line as [] in the pretty layout, without a line break between the
  // brackets.
  Tree lin{Node{LinearLeaf{LinearLeafModel{-1.0, {}, {}}, 1.0, 0.5}}};
  EXPECT_EQ(pretty(lin),
            "{\n"
            "  \"root\": {\n"
            "    \"LinearLeaf\": {\n"
            "      \"model\": {\n"
            "        \"intercept\": -1.0,\n"
            "        \"coefficients\": [],\n"
            "        \"features\": []\n"
            "      },\n"
            "      \"sample_weight_sum\": 1.0,\n"
            "      \"training_loss\": 0.5\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(RecordsSplit, GoldenTextsOfEveryVariant) {
  // The unknown-variant message in the damaged cases lists seven split kinds, and each of them has
  // a literal in this test. A new kind needs an entry in both places.
  auto text = [](const Split& s) { return write_with([&](json::Writer& w) { json::Codec<Split>::write(w, s); }, json::Layout::compact); };
  EXPECT_EQ(text(fuzzy_split(axis_split(0, 1.5, false), 0.25, FuzzyKernel::Gaussian)),
            R"({"Fuzzy":{"base":{"Axis":{"feature":0,"threshold":1.5,"missing_goes_left":false}},"bandwidth":0.25,"kernel":"Gaussian"}})");
  EXPECT_EQ(text(Split{Diagonal2DSplit{1, 2, 0.6, -0.8, 3.0, true}}),
            R"({"Diagonal2D":{"x_feature":1,"y_feature":2,"normal_x":0.6,"normal_y":-0.8,"threshold":3.0,"missing_goes_left":true}})");
  EXPECT_EQ(text(Split{Gaussian2DSplit{0, 1, 10.5, -2.0, 1e16, false}}),
            R"({"Gaussian2D":{"x_feature":0,"y_feature":1,"center_x":10.5,"center_y":-2.0,"radius":1e+16,"missing_goes_left":false}})");
  EXPECT_EQ(text(Split{PeriodicIntervalSplit{3, 24.0, 22.0, 2.0, true}}),
            R"({"PeriodicInterval":{"feature":3,"period":24.0,"start":22.0,"end":2.0,"missing_goes_left":true}})");
  EXPECT_EQ(text(Split{SparseSetContainsAnySplit{4, {}, false}}),
            R"({"SparseSetContainsAny":{"feature":4,"ids":[],"missing_goes_left":false}})");
  // The key is sparse_feature here but feature in the set variant above, so the two bodies are not
  // interchangeable. Ids are written as full integers, without an exponent even at the 64-bit
  // maximum.
  EXPECT_EQ(text(Split{SparseListContainsAnySplit{0, {3, 18446744073709551615ull}, true}}),
            R"({"SparseListContainsAny":{"sparse_feature":0,"ids":[3,18446744073709551615],"missing_goes_left":true}})");
  // A NaN threshold is written without complaint as null; keeping such values out of saved trees
  // is the job of check_tree_writable.
  EXPECT_EQ(text(axis_split(0, std::nan(""), true)), R"({"Axis":{"feature":0,"threshold":null,"missing_goes_left":true}})");
  EXPECT_EQ(write_with([](json::Writer& w) { json::Codec<Split>::write(w, axis_split(7, -0.5, true)); }, json::Layout::pretty),
            "{\n"
            "  \"Axis\": {\n"
            "    \"feature\": 7,\n"
            "    \"threshold\": -0.5,\n"
            "    \"missing_goes_left\": true\n"
            "  }\n"
            "}");
}

TEST(RecordsSplit, AcceptedForms) {
  auto split_text = [](std::string_view t) { return read_text<Split>(t, json::Codec<Split>::read); };
  // Array body, members in any order, unknown keys skipped, integer threshold.
  for (std::string_view t : {R"({"Axis":[3,0.5,true]})", R"({"Axis":{"missing_goes_left":true,"bins":[1,{"a":2}],"threshold":0.5,"feature":3}})"}) {
    // Both texts describe the same split. In the array the position gives the meaning, in the
    // order feature, threshold, missing_goes_left. In the object the unknown bins must be skipped
    // as a whole, nested array and object included, or the threshold after it would not be found.
    auto s = split_text(t);
    ASSERT_TRUE(s) << error_of(s);
    const auto& a = std::get<AxisSplit>(s->value);
    EXPECT_EQ(a.feature, 3u);
    EXPECT_EQ(a.threshold, 0.5);
    EXPECT_TRUE(a.missing_goes_left);
  }
  // The integer 2 widens to 2.0 for a floating point member. The reverse does not hold: a feature
  // of 3.0 is refused in the damaged cases, though its fraction is zero.
  auto two = split_text(R"({"Axis":{"feature":3,"threshold":2,"missing_goes_left":false}})");
  ASSERT_TRUE(two);
  EXPECT_EQ(std::get<AxisSplit>(two->value).threshold, 2.0);
  // Kernel spellings: the alias and the one-key object.
  for (auto [t, k] : {std::pair{R"("triangular")", FuzzyKernel::Linear}, {R"({"Gaussian":null})", FuzzyKernel::Gaussian},
                      {R"("Tricube")", FuzzyKernel::Tricube}}) {
    // The lower-case triangular is a second name for Linear, and the object with null is the long
    // form of a bare name. Text and value path must both know them.
    auto r = read_text<FuzzyKernel>(t, json::Codec<FuzzyKernel>::read);
    ASSERT_TRUE(r) << t << error_of(r);
    EXPECT_EQ(*r, k);
    auto v = read_value<FuzzyKernel>(t, json::Codec<FuzzyKernel>::from_value);
    ASSERT_TRUE(v) << t << error_of(v);
    EXPECT_EQ(*v, k);
  }
  // The alias is for reading only: what came in as triangular goes out as Linear, so a load
  // followed by a save changes the spelling.
  EXPECT_EQ(write_with([](json::Writer& w) { json::Codec<FuzzyKernel>::write(w, *read_text<FuzzyKernel>(R"("triangular")", json::Codec<FuzzyKernel>::read)); },
                       json::Layout::compact),
            R"("Linear")");
}

using records_test::Damaged;

// Object form, because the value path refuses an array for a node body. The tests paste it after a
// Leaf key, so it brings its own braces but not the key.
constexpr std::string_view kLeafBody = R"({"value":1,"sample_weight_sum":1,"training_loss":0})";

// The text path stops at the first fault in reading order. Where root is given twice, the space
// before the second colon moves that colon to column 77, and this is the column reported, not
// column 75 where the key ends. After a line break the column starts anew, so the 3 on the second
// line is at column 11.
TEST(RecordsTree, DamagedInputsFailWithExactMessages) {
  // The value path starts from parsed data, which changes some answers. With root given twice it
  // has kept the later 1 and complains about that integer; with feature given twice it goes on and
  // misses threshold. It also refuses arrays for node and split bodies, so a text with such an
  // array can fail before the fault that the text path reports, as the gaussian kernel case does
  // at base.
  const std::vector<Damaged> cases = {
      {"{}", "missing field `root` at line 1 column 2", "missing field `root`"},
      {"[]", "invalid length 0, expected struct Tree with 1 element at line 1 column 2",
       "invalid length 0, expected struct Tree with 1 element"},
      {R"({"root":{"Leaf":{"value":1,"sample_weight_sum":1,"training_loss":0}},"root" :1})",
       "duplicate field `root` at line 1 column 77", "invalid type: integer `1`, expected string or map"},
      {R"({"root":"Leaf"})", "invalid type: unit variant, expected struct variant at line 1 column 14",
       "invalid type: unit variant, expected struct variant"},
      {R"({"root":{"leaf":{}}})",
       "unknown variant `leaf`, expected one of `Leaf`, `LinearLeaf`, `Branch` at line 1 column 15",
       "unknown variant `leaf`, expected one of `Leaf`, `LinearLeaf`, `Branch`"},
      {R"({"root":{"Leaf":{"value":null,"sample_weight_sum":1,"training_loss":0}}})",
       "invalid type: null, expected f64 at line 1 column 29", "invalid type: null, expected f64"},
      {R"({"root":{"Leaf":{"Value":1,"sample_weight_sum":1,"training_loss":0}}})",
       "missing field `value` at line 1 column 67", "missing field `value`"},
      {R"({"root":{"Leaf":[1,2]}})",
       "invalid length 2, expected struct variant Node::Leaf with 3 elements at line 1 column 21",
       "invalid type: sequence, expected struct variant"},
      {R"({"root":{"Leaf":[1,2,3,4]}})", "trailing characters at line 1 column 24",
       "invalid type: sequence, expected struct variant"},
      {R"({"root":{"Leaf":{"value":1,"sample_weight_sum":1,"training_loss":0},"Branch":{}}})",
       "expected value at line 1 column 68", "invalid value: map, expected map with a single key"},
      {R"({"root":{}})", "expected value at line 1 column 10", "invalid value: map, expected map with a single key"},
      {R"({"root":5})", "expected value at line 1 column 9", "invalid type: integer `5`, expected string or map"},
      {R"({"root":{"Leaf":5}})", "invalid type: integer `5`, expected struct variant Node::Leaf at line 1 column 17",
       "invalid type: integer `5`, expected struct variant"},
      {R"({"root":{"LinearLeaf":{"model":{"intercept":0,"coefficients":[],"features":[-1]},"sample_weight_sum":1,"training_loss":0}}})",
       "invalid value: integer `-1`, expected usize at line 1 column 78", "invalid value: integer `-1`, expected usize"},
      {R"({"root":{"LinearLeaf":{"model":{"intercept":0,"coefficients":[],"features":[1.5]},"sample_weight_sum":1,"training_loss":0}}})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 79",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"root":{"LinearLeaf":{"model":7,"sample_weight_sum":1,"training_loss":0}}})",
       "invalid type: integer `7`, expected struct LinearLeafModel at line 1 column 32",
       "invalid type: integer `7`, expected struct LinearLeafModel"},
      {R"({"root":{"LinearLeaf":{"model":[0,[]],"sample_weight_sum":1,"training_loss":0}}})",
       "invalid length 2, expected struct LinearLeafModel with 3 elements at line 1 column 37",
       "invalid length 2, expected struct LinearLeafModel with 3 elements"},
      {R"({"root":{"Leaf":{"value":1)", "EOF while parsing an object at line 1 column 26", ""},
      {R"({"root":{"Leaf")", "EOF while parsing an object at line 1 column 15", ""},
      {"{\n  \"root\": 3\n}", "expected value at line 2 column 11", "invalid type: integer `3`, expected string or map"},
      {R"({"root":{"Branch":{"split":{"Axis":{"feature":3,"threshold":0.5}},"left":{"Leaf":[1,1,0]},"right":{"Leaf":[1,1,0]},"gain":0,"sample_weight_sum":2}}})",
       "missing field `missing_goes_left` at line 1 column 64",
       // The value path reads members in key order: `left` comes first.
       "invalid type: sequence, expected struct variant"},
      {R"({"root":{"Branch":{"split":{"Axis":{}}}}})", "missing field `feature` at line 1 column 37",
       "missing field `feature`"},
      {R"({"root":{"Branch":{"split":"Axis"}}})",
       "invalid type: unit variant, expected struct variant at line 1 column 33",
       "invalid type: unit variant, expected struct variant"},
      {R"({"root":{"Branch":{"split":{"axis":{}}}}})",
       "unknown variant `axis`, expected one of `Axis`, `Diagonal2D`, `Gaussian2D`, `PeriodicInterval`, "
       "`SparseSetContainsAny`, `SparseListContainsAny`, `Fuzzy` at line 1 column 34",
       "unknown variant `axis`, expected one of `Axis`, `Diagonal2D`, `Gaussian2D`, `PeriodicInterval`, "
       "`SparseSetContainsAny`, `SparseListContainsAny`, `Fuzzy`"},
      {R"({"root":{"Branch":{"split":{"0":{}}}}})",
       "unknown variant `0`, expected one of `Axis`, `Diagonal2D`, `Gaussian2D`, `PeriodicInterval`, "
       "`SparseSetContainsAny`, `SparseListContainsAny`, `Fuzzy` at line 1 column 31",
       "unknown variant `0`, expected one of `Axis`, `Diagonal2D`, `Gaussian2D`, `PeriodicInterval`, "
       "`SparseSetContainsAny`, `SparseListContainsAny`, `Fuzzy`"},
      {R"({"root":{"Branch":{"split":{"Axis":[3,0.5]}}}})",
       "invalid length 2, expected struct variant Split::Axis with 3 elements at line 1 column 42",
       "invalid type: sequence, expected struct variant"},
      {R"({"root":{"Branch":{"split":{"Axis":[3,0.5,true,1]}}}})", "trailing characters at line 1 column 48",
       "invalid type: sequence, expected struct variant"},
      {R"({"root":{"Branch":{"split":{"Axis":{"feature":3.0}}}}})",
       "invalid type: floating point `3.0`, expected usize at line 1 column 49",
       "invalid type: floating point `3.0`, expected usize"},
      {R"({"root":{"Branch":{"split":{"Axis":{"feature":0,"feature":1}}}}})",
       "duplicate field `feature` at line 1 column 58", "missing field `threshold`"},
      {R"({"root":{"Branch":{"split":{"SparseSetContainsAny":{"feature":0,"ids":5}}}}})",
       "invalid type: integer `5`, expected a sequence at line 1 column 71",
       "invalid type: integer `5`, expected a sequence"},
      {R"({"root":{"Branch":{"split":{"Fuzzy":{"base":{"Axis":[0,0,true]},"bandwidth":1,"kernel":"gaussian"}}}}})",
       "unknown variant `gaussian`, expected one of `Linear`, `triangular`, `Gaussian`, `Exponential`, `Bisquare`, "
       "`Epanechnikov`, `Tricube` at line 1 column 97",
       "invalid type: sequence, expected struct variant"},
      {R"({"root":{"Branch":{"split":{"Fuzzy":{"base":{"Axis":{"feature":0,"threshold":0,"missing_goes_left":true}},"bandwidth":1,"kernel":{"Gaussian":1}}}}}})",
       "invalid type: integer `1`, expected unit at line 1 column 142", "invalid type: integer `1`, expected unit"},
      {R"({"root":{"Branch":{"split":{"Axis":[0,0,true]},"left":{"Leaf":[1,1,0]},"right":{"Leaf":[1,1,0]},"gain":0}}})",
       "missing field `sample_weight_sum` at line 1 column 105",
       "invalid type: sequence, expected struct variant"},
      {R"({"root":{"Leaf":[1,1,0]}} x)", "trailing characters at line 1 column 27", ""},
  };
  // A member key in the wrong case counts as unknown and is skipped, so Value for value ends as a
  // missing field at the closing brace. A variant name in the wrong case, such as leaf, is an
  // error at once.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto t = read_text<Tree>(c.text, json::Codec<Tree>::read);
    // The same text_error is asked of string and file, so both must count lines and columns alike.
    EXPECT_EQ(error_of(t), c.text_error);
    auto f = read_file<Tree>(c.text, json::Codec<Tree>::read);
    EXPECT_EQ(error_of(f), c.text_error);
    // Texts that are cut off or have an x after the end give no value to convert, so their
    // value_error is empty and this step is skipped.
    if (!c.value_error.empty()) {
      auto v = read_value<Tree>(c.text, json::Codec<Tree>::from_value);
      EXPECT_EQ(error_of(v), c.value_error);
    }
  }
}

TEST(RecordsTree, ValuePathDifferences) {
  // A key repeated in the text keeps its last value on the value path.
  std::string text = std::string(R"({"root":{"Leaf":{"value":1,"value":5,"sample_weight_sum":1,"training_loss":0}}})");
  // The text path refuses a repeated member, as the damaged cases show for root and feature. Here
  // the earlier 1 is gone by the time the codec runs, so only 5 is left.
  auto v = read_value<Tree>(text, json::Codec<Tree>::from_value);
  ASSERT_TRUE(v) << error_of(v);
  EXPECT_EQ(std::get<Leaf>(v->root.value).value, 5.0);
  // A tree written as an array holds its one member, root, by position, so a second element makes
  // it too long.
  auto extra = read_value<Tree>(std::string("[{\"Leaf\":") + std::string(kLeafBody) + "},1]", json::Codec<Tree>::from_value);
  EXPECT_EQ(error_of(extra), "invalid length 2, expected fewer elements in array");
  // The same array without the extra element reads: Tree takes the array form on the value path,
  // although the node body inside it must be an object.
  auto one = read_value<Tree>(std::string("[{\"Leaf\":") + std::string(kLeafBody) + "}]", json::Codec<Tree>::from_value);
  EXPECT_TRUE(one) << error_of(one);
}

TEST(RecordsTree, TreeListsAndSkippedDeepValues) {
  // A list may be empty, and reading it must give an empty vector instead of an error.
  auto empty = read_text<std::vector<Tree>>("[]", json::Codec<std::vector<Tree>>::read);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // An unknown member nesting far beyond the budget is skipped on the text path.
  std::string deep(300, '[');
  // 300 opening and 300 closing brackets make a well-formed array, far past the 127 levels that
  // can be read back as a tree. Skipping an unknown member must therefore not be held to that
  // limit.
  deep += std::string(300, ']');
  // The deep member comes before root, so root is found only if the skip ends exactly at the
  // matching bracket. The second tree uses the array body, which the text path takes.
  std::string text = std::string(R"([{"note":)") + deep + R"(,"root":{"Leaf":)" + std::string(kLeafBody) + "}},{\"root\":{\"Leaf\":[4,1,0]}}]";
  auto trees = read_text<std::vector<Tree>>(text, json::Codec<std::vector<Tree>>::read);
  ASSERT_TRUE(trees) << error_of(trees);
  ASSERT_EQ(trees->size(), 2u);
  // Finding 4.0 in the second tree shows that reading stayed in step after the skipped member.
  EXPECT_EQ(std::get<Leaf>((*trees)[1].root.value).value, 4.0);
}

// A chain whose deepest leaves lie at `depth`, with axis splits.
Tree chain(int depth, bool linear_bottom) {
  // With linear_bottom the lowest node nests two levels more than a plain leaf: the model object
  // and the lists inside it.
  Node bottom = linear_bottom ? Node{LinearLeaf{LinearLeafModel{0.0, {1.0}, {0}}, 1.0, 0.0}} : leaf(0.0, 1.0, 0.0);
  Node node = std::move(bottom);
  // Each pass makes the chain so far the left child and adds a plain leaf on the right, so the
  // bottom sinks by one level per pass. With depth 0 the loop does not run and the bottom itself
  // is the root.
  for (int d = depth - 1; d >= 0; --d) node = branch(axis_split(0, 0.5, true), std::move(node), leaf(1.0, 1.0, 0.0), 0.0, 2.0);
  return Tree{std::move(node)};
}

// Reads the trees of a document shaped like a regressor model file: the
// record object and the trees array enclose each tree.
json::JsonResult<std::vector<Tree>> read_in_model(const std::string& tree_text) {
  // The outer object and the trees array are the two enclosing levels that the nesting test passes
  // as 2 to check_tree_writable.
  std::string doc = R"({"trees":[)" + tree_text + "]}";
  json::Reader r(doc);
  std::vector<Tree> trees;
  auto s = r.begin_object("map");
  // Errors are passed on unchanged, so the test sees the reader's own message and position.
  if (!s) return std::unexpected(s.error());
  bool first = true;
  std::string_view key;
  if (auto k = r.next_key(first, key); !k) return std::unexpected(k.error());
  if (auto c = r.expect_colon(); !c) return std::unexpected(c.error());
  // Reading ends with the list, so the final brace of the document is neither consumed nor
  // checked.
  if (auto t = json::Codec<std::vector<Tree>>::read(r, trees); !t) return std::unexpected(t.error());
  return trees;
}

TEST(RecordsTree, NestingBudgetAndTheSaveCheckAgree) {
  struct Case {
    int depth;
    bool linear;
    bool reads;
  };
  // A tree of one plain leaf nests 3 levels: the tree object, the node object with its Leaf key,
  // and the body. Each branch above it adds 2, and a linear bottom adds 2 more. With the 2
  // enclosing levels, plain depth 61 gives 3 + 122 + 2 = 127 and reads, while depth 62 gives 129
  // and does not. Linear depth 60 gives 5 + 120 + 2 = 127, and linear depth 61 gives 129.
  for (const Case& c : {Case{61, false, true}, Case{62, false, false}, Case{61, true, false}, Case{60, true, true}}) {
    SCOPED_TRACE(c.depth);
    Tree t = chain(c.depth, c.linear);
    auto read = read_in_model(compact(t));
    EXPECT_EQ(static_cast<bool>(read), c.reads) << error_of(read);
    if (!c.reads) {
      // The column depends on the generated text, so the search stops short of it.
      EXPECT_NE(error_of(read).find("recursion limit exceeded at line 1 column "), std::string::npos);
    }
    // The check must accept exactly the trees that the reader takes. If it were looser, a saved
    // model might not load again; if it were stricter, a readable tree could not be saved.
    auto check = check_tree_writable(t, 2);
    EXPECT_EQ(static_cast<bool>(check), c.reads);
  }
  // 5 + 2 * 61 levels for a leaf at depth 61, as counted by hand.
  EXPECT_EQ(tree_json_depth(chain(61, false)) + 2, 127u);
  // Depth 0 with a linear bottom: tree, node and body make 3 levels, and the model object and its
  // list make 5.
  EXPECT_EQ(tree_json_depth(chain(0, true)), 5u);
  EXPECT_EQ(check_tree_writable(chain(62, false), 2).error().message(),
            "invalid input: tree is too deep to be saved: its JSON form nests 129 levels, more than the 127 that can "
            "be read back");
}

TEST(RecordsTree, SaveCheckNamesTheFirstNonFiniteValue) {
  EXPECT_TRUE(check_tree_writable(sample_tree(), 2));
  // The faults below pile up in this one tree, each at a place the check reaches earlier than the
  // one before, so the message moves to the newest fault each time. In another order an older
  // fault would still be the one reported.
  Tree t = sample_tree();
  auto& root = std::get<Branch>(t.root.value);
  std::get<Branch>(root.right->value).gain = std::numeric_limits<double>::infinity();
  EXPECT_EQ(check_tree_writable(t, 2).error().message(),
            "invalid input: tree holds a non-finite `gain` in the branch at root.right, which cannot be saved");
  // The left subtree is checked before the right, so this NaN hides the infinite gain that is
  // still at root.right. The message names the list, not the index 1 within it.
  auto& lin = std::get<LinearLeaf>(std::get<Branch>(root.left->value).right->value);
  lin.model.coefficients[1] = std::nan("");
  EXPECT_EQ(check_tree_writable(t, 2).error().message(),
            "invalid input: tree holds a non-finite `coefficients` in the linear leaf at root.left.right, which cannot "
            "be saved");
  // A branch has its split checked before its children, so root.left comes ahead of
  // root.left.right. The bad bandwidth sits in the inner fuzzy split, yet the path names just the
  // node and not the layer.
  auto& outer = std::get<FuzzySplit>(std::get<Branch>(root.left->value).split.value);
  std::get<FuzzySplit>(outer.base->value).bandwidth = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(check_tree_writable(t, 2).error().message(),
            "invalid input: tree holds a non-finite `bandwidth` in the split at root.left, which cannot be saved");
  // What the check refuses is exactly what would not read back.
  auto back = json::parse_json_text<Tree>(compact(t));
  // The first 32 characters are the message without its position. The infinite bandwidth was
  // written as null, which the reader refuses for a floating point member.
  EXPECT_EQ(error_of(back).substr(0, 32), "invalid type: null, expected f64");
}

TEST(RecordsTree, LoadedTreesAreCheckedAgainstTheFeatureCount) {
  // An index is valid while it is below the feature count, so the highest index, 4, passes with 5
  // features.
  EXPECT_TRUE(validate_tree_for_features(sample_tree(), 5));
  // With 4 features the root and its whole left side pass, as they use feature 2 at most, and
  // root.right is the first node to fail.
  EXPECT_EQ(validate_tree_for_features(sample_tree(), 4).error().message(),
            "invalid input: tree node at root.right uses feature 4 in `feature`, but the model has 4 features");
  // At the root x_feature is 1 and passes, while y_feature is 2 and fails. The higher indices 3
  // and 4 further down go unreported because the first fault ends the check.
  EXPECT_EQ(validate_tree_for_features(sample_tree(), 2).error().message(),
            "invalid input: tree node at root uses feature 2 in `y_feature`, but the model has 2 features");
  // Feature 0 is in range here, so the message comes from the lengths alone: 2 coefficients
  // against 1 feature.
  Tree bad_lin{Node{LinearLeaf{LinearLeafModel{0.0, {1.0, 2.0}, {0}}, 1.0, 0.0}}};
  EXPECT_EQ(validate_tree_for_features(bad_lin, 3).error().message(),
            "invalid input: linear leaf at root has 2 coefficients but 1 features");
  // For a linear leaf the indices come from its features list, and the message gives that list as
  // the field name.
  Tree far_lin{branch(axis_split(0, 0.0, true), leaf(0, 1, 0), Node{LinearLeaf{LinearLeafModel{0.0, {1.0}, {9}}, 1.0, 0.0}}, 0, 2)};
  EXPECT_EQ(validate_tree_for_features(far_lin, 3).error().message(),
            "invalid input: tree node at root.right uses feature 9 in `features`, but the model has 3 features");
  // The index under fuzzy wrappers is the one checked.
  Tree fuzzy_tree{branch(fuzzy_split(fuzzy_split(axis_split(6, 0.0, true), 1.0, FuzzyKernel::Linear), 1.0, FuzzyKernel::Linear),
                         leaf(0, 1, 0), leaf(0, 1, 0), 0, 2)};
  // Index 6 below two fuzzy layers needs at least 7 features, so 7 passes and 6 is refused.
  EXPECT_TRUE(validate_tree_for_features(fuzzy_tree, 7));
  EXPECT_FALSE(validate_tree_for_features(fuzzy_tree, 6));
}

}  // namespace
}  // namespace venlora::core

namespace venlora::core {
namespace {

// A record declared through the record-mapping layer, holding the tree
// records as members the way the model records do.
struct Holder {
  std::vector<Tree> trees;
  // Identity is also what a text without this key yields, as the last test checks.
  PredictionTransform prediction_transform = PredictionTransform::Identity;
};

}  // namespace
}  // namespace venlora::core

// An explicit specialization must stand in an enclosing namespace and come before the first use
// that would instantiate it, so the core namespace is closed here and opened again for the tests.
// Holder is in an unnamed namespace but can still be named as venlora::core::Holder within this
// source file.
template <>
struct venlora::json::RecordTraits<venlora::core::Holder> {
  static constexpr std::string_view name = "Holder";
  // The strings are the JSON keys, and the member pointers say what each one fills. A key marked
  // as defaulted may be absent from the text.
  static constexpr auto fields = std::tuple{
      json::required("trees", &venlora::core::Holder::trees),
      json::defaulted("prediction_transform", &venlora::core::Holder::prediction_transform),
  };
};

namespace venlora::core {
namespace {

TEST(RecordsTree, PredictionTransformForms) {
  // The bare name and the one-key object with null must give the same value on all three routes.
  for (auto [text, t] : {std::pair{R"("Expm1")", PredictionTransform::Expm1}, {R"({"Expm1":null})", PredictionTransform::Expm1},
                         {R"("Identity")", PredictionTransform::Identity}}) {
    EXPECT_EQ(*read_text<PredictionTransform>(text, json::Codec<PredictionTransform>::read), t);
    EXPECT_EQ(*read_file<PredictionTransform>(text, json::Codec<PredictionTransform>::read), t);
    EXPECT_EQ(*read_value<PredictionTransform>(text, json::Codec<PredictionTransform>::from_value), t);
  }
  EXPECT_EQ(write_with([](json::Writer& w) { json::Codec<PredictionTransform>::write(w, PredictionTransform::Expm1); }, json::Layout::pretty),
            R"("Expm1")");
  // Variant names are matched by case, so expm1 does not stand for Expm1.
  EXPECT_EQ(error_of(read_text<PredictionTransform>(R"("expm1")", json::Codec<PredictionTransform>::read)),
            "unknown variant `expm1`, expected `Identity` or `Expm1` at line 1 column 7");
  // This variant carries no data, so null is accepted as its payload above and 0 is refused.
  EXPECT_EQ(error_of(read_text<PredictionTransform>(R"({"Expm1":0})", json::Codec<PredictionTransform>::read)),
            "invalid type: integer `0`, expected unit at line 1 column 10");
  EXPECT_EQ(error_of(read_value<PredictionTransform>(R"({"Expm1":0})", json::Codec<PredictionTransform>::from_value)),
            "invalid type: integer `0`, expected unit");
}

TEST(RecordsTree, MembersOfMappedRecords) {
  // The two trees differ in size and shape, so the reader has to stop exactly at the end of the
  // first to find the second.
  Holder h{{sample_tree(), Tree{leaf(1.0, 1.0, 0.0)}}, PredictionTransform::Expm1};
  std::string text = json::to_json(h, json::Layout::pretty);
  auto back = json::parse_json_text<Holder>(text);
  ASSERT_TRUE(back) << error_of(back);
  ASSERT_EQ(back->trees.size(), 2u);
  // Trees are compared by their compact text, which is the same whatever layout the record was
  // saved in.
  EXPECT_EQ(compact(back->trees[0]), compact(h.trees[0]));
  EXPECT_EQ(back->prediction_transform, PredictionTransform::Expm1);
  auto absent = json::parse_json_text<Holder>(R"({"trees":[]})");
  ASSERT_TRUE(absent) << error_of(absent);
  EXPECT_EQ(absent->prediction_transform, PredictionTransform::Identity);
  // The column counts through the whole document, not from the start of the tree: the closing
  // bracket of the short leaf array is character 31. The tree codec's own message comes out
  // through the record layer.
  EXPECT_EQ(error_of(json::parse_json_text<Holder>(R"({"trees":[{"root":{"Leaf":[1,1]}}]})")),
            "invalid length 2, expected struct variant Node::Leaf with 3 elements at line 1 column 31");
}

}  // namespace
}  // namespace venlora::core
