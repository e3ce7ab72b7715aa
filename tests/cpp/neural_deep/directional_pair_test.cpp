/*
 * Covers the directional pair model from the bottom up: text digests and buckets, row expansion,
 * the train/validation split, initial weights, then whole fits and predictions. The small pieces
 * are pinned by exact literals because a fitted artifact's table indices and starting values
 * depend on them. The fit is tested by running it twice on the same rows, and prediction by
 * feeding it altered copies of one good artifact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "neural/deep/directional_pair/features.hpp"
#include "neural/deep/directional_pair/forecaster.hpp"
#include "neural/deep/directional_pair/network.hpp"
#include "neural/deep/schema_hash.hpp"

namespace venlora::neural::deep {
namespace {

TEST(DirectionalPairFeatures, DigestBucketAndUnitVectors) {
  EXPECT_EQ(pair_text_digest(pair_key("a", "b")), 15005636313157297545ULL);
  EXPECT_EQ(pair_text_digest(""), 1469598103934665603ULL);
  // The expected indices agree with 1 + digest mod (count - 1): the digest of a->b leaves 24
  // modulo 63, giving 25. Index 0 is therefore never hashed to when there are two or more buckets.
  EXPECT_EQ(pair_bucket_index("a", "b", 64), 25u);
  // Too few buckets for that formula, where a count of 1 would mean a remainder by zero, so the
  // index is simply 0.
  for (const std::uint64_t count : {0u, 1u}) EXPECT_EQ(pair_bucket_index("a", "b", count), 0u);
  EXPECT_EQ(pair_bucket_index("x", "y", 2), 1u);
  EXPECT_EQ(hash_unit_feature(""), 0.07966707284832714);
  // Keys are not escaped: these two pairs are one.
  EXPECT_EQ(pair_key("a->b", "c"), pair_key("a", "b->c"));
}

TEST(DirectionalPairFeatures, ExpansionLeavesTheInputRows) {
  // The first row has neither a time nor features of its own; the second has a time before the
  // epoch and two features.
  const DirectionalPairRows rows{{"a", "A", std::nullopt, {}, 1.0}, {"s", "s", -86400, {-2.0, 1.0}, 1.0}};
  const auto temporal = expand_directional_pair_rows(rows, kPairTemporalSsm);
  EXPECT_EQ(temporal[0].features, (std::vector<double>{0.0, 0.0, 1.0, 0.0}));
  EXPECT_EQ(temporal[1].features[2], -1.0);
  // Temporal expansion adds four values, so the row with two features ends with six.
  EXPECT_EQ(temporal[1].features.size(), 6u);
  const auto regime = expand_directional_pair_rows(rows, kPairRegimeMoe);
  EXPECT_EQ(regime[0].features[3], 0.0);
  EXPECT_EQ(regime[0].features[4], 0.0);
  // The row's own features come first, so the slot at index 3 in the featureless row sits at index
  // 5 here.
  EXPECT_EQ(regime[1].features[5], 1.5);
  EXPECT_EQ(regime[1].features[6], 1.0);
  EXPECT_EQ(rows[1].features.size(), 2u);
  EXPECT_EQ(expand_directional_pair_rows(rows, kPairEmbeddingMlp), rows);
}

// Below 12 rows everything is trained on and evaluation starts at row 0, so it reuses the training
// rows. From 12 up, four fifths rounded down are trained on and the rest is held out: 12 gives 9,
// 13 gives 10.
TEST(DirectionalPairNetwork, ValidationSplit) {
  for (const auto& [n, train, from] : {std::tuple{11u, 11u, 0u}, {12u, 9u, 9u}, {100u, 80u, 80u}, {1u, 1u, 0u},
                                       {13u, 10u, 10u}}) {
    const auto split = pair_network_split(n);
    EXPECT_EQ(split.train, train) << n;
    EXPECT_EQ(split.evaluate_from, from) << n;
  }
}

TEST(DirectionalPairNetwork, InitialValuesAndMomentSlots) {
  // The first draw from seed 0: z = 1442695040888963407.
  const auto m = init_uniform_matrix(1, 4, 0);
  // The top 53 bits scaled by 2^-53 give u in [0, 1), here about 0.0782.
  const double u = static_cast<double>(1442695040888963407ULL >> 11) * 0x1.0p-53;
  // Maps u to [-0.05, 0.05), here about -0.0422. The comparison is exact, so the order of the
  // multiplications matters.
  EXPECT_EQ(m[0][0], ((2.0 * u - 1.0) * 0.5) * 0.1);
  EXPECT_TRUE(init_uniform_matrix(0, 4, 1).empty());
  // Two slots: the pass count advances on every second update.
  AdamMoments adam(2, 0.1, 0.0);
  // Updates 2 and 4 each close a pass over both slots; the fifth only opens a third pass.
  for (int i = 0; i < 5; ++i) (void)adam.update(0.0, 1.0);
  EXPECT_EQ(adam.completed_passes(), 2u);
}

TEST(DirectionalPairNetwork, TheSameRowsGiveTheSameArtifact) {
  DirectionalPairRows rows;
  for (int i = 0; i < 30; ++i)
    rows.push_back({std::string(1, static_cast<char>('a' + i % 4)), std::string(1, static_cast<char>('p' + i % 3)),
                    std::nullopt, {std::sin(i), 0.1 * i}, 1.0 + std::cos(i)});
  DeepDirectionalPairConfig c;
  c.architecture = std::string(kPairEmbeddingMlp);
  c.epochs = 5;
  auto a = fit_directional_pair_model(rows, c, "cpu");
  auto b = fit_directional_pair_model(rows, c, "cpu");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->hidden_weights.size(), 12u);
  EXPECT_EQ(a->hidden_weights[0].size(), 24u);
  // Four distinct sources, a to d, plus the reserved row 0.
  EXPECT_EQ(a->source_embeddings.size(), 5u);
  EXPECT_EQ(a->pair_bucket_embeddings.size(), 64u);
  // Row 0 of every table is reached by no training row and keeps its draw.
  EXPECT_EQ(a->source_embeddings[0], init_uniform_matrix(1, 4, 0x51)[0]);
  // The two tables are drawn from different seeds, 0x51 and 0x91.
  EXPECT_EQ(a->pair_bucket_embeddings[0], init_uniform_matrix(1, 4, 0x91)[0]);
  auto scored = predict_directional_pair_artifact(*a, rows);
  ASSERT_TRUE(scored.has_value()) << scored.error().message();
  EXPECT_EQ(scored->size(), rows.size());
}

// Damaged tables are refused before scoring and nothing reads past them (the
// sanitizer build runs this too).
TEST(DirectionalPairPredict, DamagedArtifactsAreRefused) {
  // Fourteen rows are enough for a held-out part: 11 train and 3 evaluate.
  DirectionalPairRows rows;
  for (int i = 0; i < 14; ++i)
    rows.push_back({std::string(1, static_cast<char>('a' + i % 3)), "t", std::nullopt, {0.1 * i}, 1.0 * i});
  DeepDirectionalPairConfig c;
  c.architecture = std::string(kPairRegimeMoe);
  c.epochs = 2;
  const auto fitted = fit_directional_pair_model(rows, c, "cpu");
  ASSERT_TRUE(fitted.has_value()) << fitted.error().message();
  std::vector<std::pair<std::string, DeepDirectionalPairArtifact>> damaged;
  // Each change is applied to a new copy of the fitted artifact, so damage does not build up. The
  // name doubles as the text the error message must contain.
  auto add = [&](std::string name, auto change) {
    DeepDirectionalPairArtifact a = *fitted;
    change(a);
    damaged.emplace_back(std::move(name), std::move(a));
  };
  add("target_embeddings", [](auto& a) { a.target_embeddings.clear(); });
  add("source_embeddings", [](auto& a) { a.source_embeddings[1].pop_back(); });
  // An id equal to the table size is the first index past its end, the closest miss a bounds check
  // has to catch.
  add("source_id_map", [](auto& a) { a.source_id_map["a"] = a.source_embeddings.size(); });
  add("pair_bucket_count", [](auto& a) { a.pair_bucket_embeddings.resize(3); });
  add("pair_global_bucket", [](auto& a) { a.pair_global_bucket = 1u << 30; });
  add("dense_projection", [](auto& a) { a.dense_projection.resize(2); });
  add("hidden_weights", [](auto& a) { a.hidden_weights[5].resize(3); });
  add("dense layer", [](auto& a) { a.output_weights.pop_back(); });
  for (const auto& [name, a] : damaged) {
    const auto out = predict_directional_pair_artifact(a, rows);
    ASSERT_FALSE(out.has_value()) << name;
    EXPECT_NE(out.error().message().find(name), std::string::npos) << out.error().message();
  }
  // The untouched artifact still scores the same rows, so the refusals above come from the damage
  // and not from the input.
  EXPECT_TRUE(predict_directional_pair_artifact(*fitted, rows).has_value());
}

}  // namespace
}  // namespace venlora::neural::deep
