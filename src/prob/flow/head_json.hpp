#pragma once
// The JSON form of the conditional flow head; included only by the sources
// that read or write it.
#include <tuple>

#include "accelerator/records.hpp"
#include "prob/flow/head.hpp"
#include "support/json/record.hpp"

template <>
struct venlora::json::RecordTraits<venlora::prob::ConditionalFlowDistributionHead> {
  using H = prob::ConditionalFlowDistributionHead;
  static constexpr std::string_view name = "ConditionalFlowDistributionHead";
  static constexpr auto fields = std::tuple{
      json::required("quantiles", &H::quantiles),
      json::required<json::U64Codec>("sample_count", &H::sample_count),
      json::required("location_weights", &H::location_weights),
      json::required("scale_weights", &H::scale_weights),
      json::required("residual_scale", &H::residual_scale),
      json::required("metadata", &H::metadata),
      json::defaulted("backend", &H::backend, [] { return accelerator::cpu_backend_selection(); }),
  };
};
