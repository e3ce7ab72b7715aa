/*
 * Orders result rows by reading the score and id back out of each row's JSON, so the rows must
 * hold both before they are sorted.
 */
#include "geo_core/overlay/overlay_rows.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace venlora::geo_core {

namespace {

double score_of(const json::Value& row) {
  const json::Value* s = row.find("boost_score");
  return s && s->is_number() ? s->number_as_f64() : -INFINITY;
}

// The view borrows the row's own string and is valid only while that row is unchanged.
std::string_view id_of(const json::Value& row) {
  const json::Value* id = row.find("id");
  return id && id->is_string() ? std::string_view(id->as_string()) : std::string_view{};
}

}  // namespace

bool compare_rows_by_boost_score(const json::Value& a, const json::Value& b) {
  const double sa = score_of(a), sb = score_of(b);
  // Two comparisons rather than a difference: two rows without a score are both -inf, whose
  // difference would be NaN, and here they fall through to the ids.
  if (sa > sb) return true;
  if (sa < sb) return false;
  // string_view compares as unsigned bytes (char_traits<char>::compare).
  return id_of(a) < id_of(b);
}

void sort_rows_by_boost_score(std::vector<json::Value>& rows) {
  std::stable_sort(rows.begin(), rows.end(), compare_rows_by_boost_score);
}

}  // namespace venlora::geo_core
