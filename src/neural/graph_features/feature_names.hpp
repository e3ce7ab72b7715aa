#pragma once
// The directional feature columns in their fixed order. Several names are
// aliases that carry the value of another column; each row says which
// per-node quantity it holds, so the names and the values cannot drift apart.
#include <array>
#include <cstdint>
#include <string_view>

namespace venlora::neural::graph_features {

enum class DirectionalQuantity : std::uint8_t {
  CosOut,
  CosIn,
  CosDelta,
  Out,
  In,
  Imbalance,  // (out - in) / S
  Drift,
  OutShare,   // out / S
  InShare,    // in / S
  Asymmetry,  // |out - in| / S
};

struct DirectionalColumn {
  std::string_view name;
  DirectionalQuantity quantity;
};

inline constexpr std::array<DirectionalColumn, 23> kDirectionalColumns{{
    {"source_target_embedding", DirectionalQuantity::CosOut},
    {"target_source_embedding", DirectionalQuantity::CosIn},
    {"forward_reverse_similarity_delta", DirectionalQuantity::CosDelta},
    {"source_outbound_strength", DirectionalQuantity::Out},
    {"target_inbound_strength", DirectionalQuantity::In},
    {"flow_imbalance_ratio", DirectionalQuantity::Imbalance},
    {"directed_temporal_drift", DirectionalQuantity::Drift},
    {"source_target_affinity", DirectionalQuantity::OutShare},
    {"target_source_affinity", DirectionalQuantity::InShare},
    {"forward_flow_weight", DirectionalQuantity::Out},
    {"reverse_flow_weight", DirectionalQuantity::In},
    {"flow_asymmetry", DirectionalQuantity::Asymmetry},
    {"source_out_degree_weighted", DirectionalQuantity::Out},
    {"target_in_degree_weighted", DirectionalQuantity::In},
    {"od_forward_similarity", DirectionalQuantity::CosOut},
    {"od_reverse_similarity", DirectionalQuantity::CosIn},
    {"origin_outbound_strength", DirectionalQuantity::Out},
    {"destination_inbound_strength", DirectionalQuantity::In},
    // Plain strengths: no time window is applied.
    {"forward_flow_volume_30d", DirectionalQuantity::Out},
    {"reverse_flow_volume_30d", DirectionalQuantity::In},
    {"directional_market_drift", DirectionalQuantity::Drift},
    {"directional_acceptance_rate", DirectionalQuantity::OutShare},
    {"directional_price_pressure", DirectionalQuantity::Imbalance},
}};

}  // namespace venlora::neural::graph_features
