/*
 * Compares the TreeSHAP export of small hand-built models with complete JSON texts, then checks
 * which models are refused. Each tree becomes a set of parallel arrays indexed by node number,
 * with child links given as indices into the same arrays. The model's learning rate is already
 * multiplied into the exported leaf values, and its initial prediction becomes base_offset.
 */
#include <gtest/gtest.h>

#include <string>

#include "explain_trees.hpp"
#include "core/explain/ensemble_export.hpp"
#include "support/json/write.hpp"

using namespace venlora::core;

namespace {

using explain_test::axis_node;
using venlora::testing::leaf;

// The rate of 0.5 makes the scaling visible: each leaf value in the expected texts is half of the
// one given to leaf().
Model three_feature_model(std::vector<Tree> trees) {
  Model m;
  m.init_prediction = 1.5;
  m.learning_rate = 0.5;
  m.feature_count = 3;
  m.trees = std::move(trees);
  return m;
}
// Returns the compact JSON, or the message when the model is refused, so one string comparison
// serves both. An error of a kind other than InvalidInput would make std::get throw.
std::string exported(const Model& m) {
  auto doc = tree_shap_ensemble(m);
  if (!doc) return std::get<InvalidInput>(doc.error().value).message;
  return venlora::json::write_compact(*doc);
}

}  // namespace

TEST(EnsembleExport, DocumentsByHand) {
  struct Case {
    const char* name;
    std::vector<Tree> trees;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"no trees", {}, R"({"base_offset":1.5,"tree_output":"raw_value","trees":[]})"});
  {
    std::vector<Tree> t;
    // A leaf has -1 for its children and feature and 0.0 as its threshold. Its value is 3.0 * 0.5
    // = 1.5, while the weight 7.0 is not scaled.
    t.push_back(Tree{leaf(3.0, 7.0)});
    cases.push_back({"single leaf", std::move(t),
                     R"({"base_offset":1.5,"tree_output":"raw_value","trees":[{"children_default":[-1],)"
                     R"("children_left":[-1],"children_right":[-1],"features":[-1],"node_sample_weight":[7.0],)"
                     R"("thresholds":[0.0],"values":[[1.5]]}]})"});
  }
  for (bool missing_left : {true, false}) {
    std::vector<Tree> t;
    // The flag for missing values changes only children_default, which repeats the index of the
    // left child (1) or the right one (2). The leaves become 2.0 * 0.5 = 1.0 and -4.0 * 0.5 =
    // -2.0.
    t.push_back(Tree{axis_node(2, 1.5, leaf(2.0, 1.0), leaf(-4.0, 3.0), 4.0, missing_left)});
    cases.push_back({missing_left ? "missing left" : "missing right", std::move(t),
                     std::string(R"({"base_offset":1.5,"tree_output":"raw_value","trees":[{"children_default":)") +
                         (missing_left ? "[1,-1,-1]" : "[2,-1,-1]") +
                         R"(,"children_left":[1,-1,-1],"children_right":[2,-1,-1],"features":[2,-1,-1],)"
                         R"("node_sample_weight":[4.0,1.0,3.0],"thresholds":[1.5,0.0,0.0],"values":[[0.0],[1.0],[-2.0]]}]})"});
  }
  {
    // The whole left subtree is numbered before the root's right child (4).
    std::vector<Tree> t;
    // The numbers are root 0, inner branch 1, its leaves 2 and 3, and the right leaf 4. The root
    // sends missing values right and the inner branch left, so children_default starts with 4, 2.
    t.push_back(Tree{axis_node(0, 0.0, axis_node(1, 2.0, leaf(1.0, 1.0), leaf(2.0, 1.0), 2.0, true), leaf(3.0, 2.0), 4.0, false)});
    cases.push_back({"deeper", std::move(t),
                     R"({"base_offset":1.5,"tree_output":"raw_value","trees":[{"children_default":[4,2,-1,-1,-1],)"
                     R"("children_left":[1,2,-1,-1,-1],"children_right":[4,3,-1,-1,-1],"features":[0,1,-1,-1,-1],)"
                     R"("node_sample_weight":[4.0,2.0,1.0,1.0,2.0],"thresholds":[0.0,2.0,0.0,0.0,0.0],)"
                     R"("values":[[0.0],[0.0],[0.5],[1.0],[1.5]]}]})"});
  }
  // The loop variable is not const because the trees are moved out of each case.
  for (Case& c : cases) EXPECT_EQ(exported(three_feature_model(std::move(c.trees))), c.text) << c.name;
}

TEST(EnsembleExport, Refusals) {
  std::vector<Tree> axis_only;
  axis_only.push_back(Tree{leaf(1.0, 1.0)});
  // A single constant leaf would export without trouble, so the transform alone causes this
  // refusal.
  Model expm1 = three_feature_model(std::move(axis_only));
  expm1.prediction_transform = PredictionTransform::Expm1;
  EXPECT_EQ(exported(expm1), "TreeSHAP export requires an identity prediction transform");
  const std::string axis_msg = "TreeSHAP feature export requires axis-aligned splits and constant leaves";
  std::vector<Tree> fuzzy;
  fuzzy.push_back(Tree{leaf(1.0, 1.0)});
  // The fuzzy split sits below an axis split in the second tree, so looking at the first tree or
  // at the roots alone would miss it.
  fuzzy.push_back(Tree{axis_node(0, 0.0, leaf(1.0, 1.0),
                                 Node{Branch{Split{FuzzySplit{venlora::core::Box<Split>(Split{AxisSplit{0, 0.0, true}}), 0.5,
                                                              FuzzyKernel::Linear}},
                                             venlora::core::Box<Node>(leaf(1.0, 1.0)), venlora::core::Box<Node>(leaf(2.0, 1.0)),
                                             0.0, 2.0}},
                                 3.0, true)});
  EXPECT_EQ(exported(three_feature_model(std::move(fuzzy))), axis_msg);
  std::vector<Tree> linear;
  // A linear leaf is refused by its type, even when its first list is empty.
  linear.push_back(Tree{axis_node(0, 0.0, leaf(1.0, 1.0), Node{LinearLeaf{{}, 1.0, 0.0}}, 2.0, true)});
  EXPECT_EQ(exported(three_feature_model(std::move(linear))), axis_msg);
}
