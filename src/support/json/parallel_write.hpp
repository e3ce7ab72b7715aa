#pragma once
// A sequence whose elements are written on the worker pool, for the large
// arrays of saved models (trees, rounds of trees). Batches of elements are
// rendered each into its own text by a writer nested at the sequence's depth
// and placed in order, so the document is byte for byte what the sequential
// writer gives, in either layout and through a file sink (which then holds
// one batch at a time, not the whole document).
#include <algorithm>
#include <string>
#include <vector>

#include "support/json/record.hpp"
#include "support/parallel.hpp"

namespace venlora::json {

template <class T, class E = Codec<T>>
struct ParallelVecCodec : VecCodec<T, E> {
  static constexpr std::size_t kBatch = 64;

  static void write(Writer& w, const std::vector<T>& v) {
    if (v.size() < 2) {
      VecCodec<T, E>::write(w, v);
      return;
    }
    w.begin_array();
    std::vector<std::string> texts(std::min(kBatch, v.size()));
    std::vector<std::size_t> depths(texts.size());
    std::vector<std::uint64_t> non_finite(texts.size());
    for (std::size_t start = 0; start < v.size(); start += kBatch) {
      const std::size_t n = std::min(kBatch, v.size() - start);
      parallel::parallel_for(0, n, [&](std::size_t i) {
        texts[i].clear();
        Writer element(texts[i], Writer::NestedIn{w});
        E::write(element, v[start + i]);
        depths[i] = element.max_depth();
        non_finite[i] = element.non_finite();
      });
      for (std::size_t i = 0; i < n; ++i) w.raw_element(texts[i], depths[i], non_finite[i]);
    }
    w.end_array();
  }
};

}  // namespace venlora::json
