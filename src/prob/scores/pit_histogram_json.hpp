#pragma once
// The JSON form of the PIT histogram; included only by sources that write it.
#include <tuple>

#include "prob/scores/brier_pit.hpp"
#include "support/json/record.hpp"

template <>
struct venlora::json::RecordTraits<venlora::prob::PitHistogram> {
  static constexpr std::string_view name = "PitHistogram";
  static constexpr auto fields = std::tuple{
      json::required("edges", &prob::PitHistogram::edges),
      json::required("counts", &prob::PitHistogram::counts),
  };
};
