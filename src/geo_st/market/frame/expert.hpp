#pragma once
// What experts say about a market panel: priors on lane pairs and verdicts on
// single lane observations. Their JSON forms are in expert_json.hpp.
#include <cstdint>
#include <string>

namespace venlora::geo_st {

// The kind of shift an expert saw, in this order.
enum class ExpertShiftMode { market, local_or_mix, no_shift };

// A statement about the pair source lane -> target lane: disallowed pairs are
// never related, allowed ones become expert relationships.
struct ExpertRelationshipPrior {
  std::string version;
  std::string source_lane_id;
  std::string target_lane_id;
  bool allowed = false;
  double weight = 0.0;
  friend bool operator==(const ExpertRelationshipPrior&, const ExpertRelationshipPrior&) = default;
};

struct ExpertEventLabel {
  std::string lane_id;
  std::int64_t timestamp = 0;
  ExpertShiftMode shift = ExpertShiftMode::market;
  std::string version;
  friend bool operator==(const ExpertEventLabel&, const ExpertEventLabel&) = default;
};

}  // namespace venlora::geo_st
