#pragma once
// The order of the overlay's result rows: "boost_score" descending (a missing
// or non-number score counts as -inf), then "id" ascending in byte order (a
// missing or non-text id counts as ""), then input order.
#include <vector>

#include "support/json/value.hpp"

namespace venlora::geo_core {

// True when row a goes strictly before row b.
bool compare_rows_by_boost_score(const json::Value& a, const json::Value& b);

// A stable sort with compare_rows_by_boost_score.
void sort_rows_by_boost_score(std::vector<json::Value>& rows);

}  // namespace venlora::geo_core
