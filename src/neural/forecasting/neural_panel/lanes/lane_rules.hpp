#pragma once
// The pure lane rules: how a series identifier splits into origin and
// destination, its fallback keys, the generated column names, the text hash
// and embeddings that depend only on the text and the seed, the directional
// features and the lane bias. Nothing here learns anything.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace venlora::neural::panel {

// The start of the lane hash's FNV-1a run; not the published offset basis,
// and every stored lane feature depends on it.
inline constexpr std::uint64_t kLaneHashStart = 1469598103934665603ULL;
// The embedding starts of a destination and of a whole lane, XOR-ed into the seed.
inline constexpr std::uint64_t kDestinationStartMix = 0xD057;
inline constexpr std::uint64_t kLaneStartMix = 0x1A9E;

// The directional keys in their fixed order.
inline constexpr std::array<std::string_view, 4> kDirectionalKeys{"origin_hash", "destination_hash",
                                                                  "direction_hash_delta", "observed_lane_mean"};

// The first ':' over the whole text, else the first "->"; both ends are
// views into the identifier and either may be empty.
std::optional<std::pair<std::string_view, std::string_view>> parse_lane_id(std::string_view id);

// pair, origin_parent, destination_parent, origin, destination, then
// "global"; an identifier that is not a lane has "global" alone.
std::vector<std::string> lane_fallback_keys(std::string_view id);

// 3 × dim + 4 names: the origin, destination and lane embedding names of
// each position, then the four graph names.
std::vector<std::string> generated_lane_feature_names(std::uint64_t dim);

// A multiple of 0.0001 in [0, 0.9999].
double lane_feature_hash(std::string_view text);

std::vector<double> lane_embedding_vector(std::string_view key, std::uint64_t start, std::uint64_t length);

std::map<std::string, double> lane_directional_features(std::string_view origin, std::string_view destination,
                                                        double lane_mean);

// A twentieth of the mean of what the panel leaves on the lane's rows
// (actual less fitted), shrunk by local_l2. The panel's forecast already
// carries the lane's level; the bias only nudges it by what the fit missed.
double lane_bias(double mean_residual, double local_l2);

// The lane's own bias, else the mean of the lanes sharing its origin and then
// those sharing its destination, else the mean of all, else 0.
double lane_bias_for(const std::map<std::string, double>& biases, const std::string& id);

}  // namespace venlora::neural::panel
