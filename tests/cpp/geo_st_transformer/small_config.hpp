#pragma once
// The small transformer settings several fit tests train quickly on the CPU.
#include "geo_st/transformer/forecaster.hpp"
#include "transformer_test_util.hpp"

namespace venlora::geo_st::transformer_test {

inline PaperGraphTransformerConfig small_config(PaperGraphTransformerProfile profile) {
  PaperGraphTransformerConfig c;
  c.profile = profile;
  c.lookback = 3;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.graph_order = 1;
  c.experts = 2;
  c.periodicity = 4;
  c.epochs = 2;
  c.backend = cpu();
  return c;
}

}  // namespace venlora::geo_st::transformer_test
