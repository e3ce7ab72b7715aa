#pragma once
// What a market model's primary deviations are measured about, and how a
// stored model with hierarchy groups that does not say is recognised.
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/records/model.hpp"

namespace venlora::geo_st {

// Some lane lists a hierarchy group.
bool has_hierarchy_groups(const std::vector<std::vector<std::string>>& hierarchy_groups);

// The centres the model's structural values, messages and head features
// measure primary deviations about: under observed_mean (or no rule) the
// lanes' own observed means where pooling shrank their level, as
// primary_deviation_centres gives them; none under primary_mean. None means
// the primary means serve, bit for bit.
std::vector<double> market_deviation_centres(const MarketStructureForecaster& model);

// For a read, fitted model with hierarchy groups: the rule its stored values
// were fitted under, which the record does not name. The weekday profile and
// the couplings are functions of the stored history and the centring, so the
// rule whose recomputed profile and couplings equal the stored ones bit for
// bit is the one (the later rule when both do, or when no lane was pooled and
// the two agree); a model that matches neither is refused. The couplings are
// recomputed by the rule of each release that wrote such files: about the
// lanes' own means by the present rule or the earlier correlation rule,
// about the shrunk level by the correlation rule alone. A model that holds a
// rule already, is unfitted or has no groups is left as it is. The shapes
// must have been checked.
GeoStStatus settle_deviation_centre(MarketStructureForecaster& model);

}  // namespace venlora::geo_st
