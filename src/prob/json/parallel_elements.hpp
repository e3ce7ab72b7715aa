#pragma once
// A sequence member whose elements are written on the worker pool: each
// element's text is rendered into its own slot and the slots are placed in
// order, so the document is byte for byte what the sequential writer gives.
// Float formatting dominates the big prediction and scenario texts.
#include <string>
#include <vector>

#include "support/json/record.hpp"
#include "support/parallel.hpp"

namespace venlora::prob {

template <class T>
struct ParallelElementsCodec : json::VecCodec<T> {
  static void write(json::Writer& w, const std::vector<T>& v) {
    std::vector<std::string> texts(v.size());
    parallel::parallel_for(0, v.size(), [&](std::size_t i) {
      json::Writer element(texts[i], w.layout());
      json::Codec<T>::write(element, v[i]);
    });
    std::size_t total = 0;
    for (const auto& t : texts) total += t.size() + 1;
    w.out().reserve(w.out().size() + total + 1);
    w.begin_array();
    for (const auto& t : texts) w.raw(t);
    w.end_array();
  }
};

}  // namespace venlora::prob
