/*
 * Checks that a frame's validation names the first broken part, starting from a valid two-node
 * frame and spoiling one field at a time. Damage adds up within a test, so the order of the edits
 * matters. Target rows are judged before the graph, and covariate roles are judged against the
 * covariates they describe.
 */
#include <gtest/gtest.h>

#include "geo_st/graph/frame.hpp"

using namespace venlora::geo_st;

namespace {
// Three steps by two nodes with one edge from a to b. The tests rely on this frame passing
// validation as it stands.
GraphTemporalFrame two_nodes() {
  GraphTemporalFrame f;
  f.node_ids = {"a", "b"};
  f.timestamps = {0, 1, 2};
  f.target = {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  f.adjacency = CsrAdjacency{{0, 1, 1}, {1}, {1.0}};
  f.horizon = 1;
  return f;
}
}  // namespace

TEST(GraphTemporalFrame, TargetRowsAreCheckedBeforeTheGraph) {
  GraphTemporalFrame f = two_nodes();
  ASSERT_TRUE(f.validate().has_value());
  f.adjacency.indices = {7};
  EXPECT_EQ(f.validate().error().message(), "invalid graph temporal frame: CSR edge index exceeds node count");
  // The bad edge index is still in place, so the changed message proves that the target check runs
  // first.
  f.target[1].pop_back();
  EXPECT_EQ(f.validate().error().message(),
            "invalid graph temporal frame: active target values must be finite with shape [time, node]");
}

TEST(GraphTemporalFrame, RolesAndUnicodeBlanks) {
  GraphTemporalFrame f = two_nodes();
  // The shape is 3 steps, 2 nodes and 1 channel, so exactly one role name is due.
  f.covariates = std::vector<Rows>(3, Rows(2, std::vector<double>{0.5}));
  f.covariate_roles = std::vector<std::string>{"time_of_day"};
  EXPECT_TRUE(f.validate().has_value());
  // A no-break space and an ideographic space are white space too.
  f.covariate_roles = std::vector<std::string>{" \xc2\xa0\xe3\x80\x80"};
  EXPECT_EQ(f.validate().error().message(),
            "invalid graph temporal frame: covariate roles must name every covariate channel");
  // Blanks around a visible character are accepted; a name fails when nothing but white space is
  // in it.
  f.covariate_roles = std::vector<std::string>{" x\xc2\xa0"};
  EXPECT_TRUE(f.validate().has_value());
  f.covariates.reset();
  // The list is present but empty, and that alone is refused once the covariates are gone.
  f.covariate_roles = std::vector<std::string>{};
  EXPECT_EQ(f.validate().error().message(), "invalid graph temporal frame: covariate roles require covariates");
}
