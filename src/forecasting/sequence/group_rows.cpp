// Per-group error summaries and the out-of-fold rows of meta-training.
#include <cmath>
#include <set>
#include <unordered_set>

#include "forecasting/sequence/blend.hpp"
#include "support/cancel.hpp"
#include "support/text.hpp"

namespace venlora::forecasting::sequence {

namespace {

// Running totals of one group. The zero initializers matter: summarize_group_errors creates an
// entry the first time a group is looked up and adds to it at once.
struct GroupSums {
  std::uint64_t count = 0;
  double squared = 0.0;
  double absolute = 0.0;
};

// Shared by the check on a whole fold and the check on finished rows, so a caller gets the same
// text from either.
std::string leakage_message(const std::string& group) {
  return "leakage check failed: validation group '" + group + "' appears in its training groups";
}

}  // namespace

// One pass gathers sums per group and a second turns them into means, so the rows of a group may
// lie scattered through the input. Errors 3 and -4 in one group give count 2, rmse sqrt(25 / 2),
// about 3.54, and mae 7 / 2 = 3.5. The first bad row ends the call without a partial summary.
CoreResult<std::map<std::string, SequenceGroupErrorSummary>> summarize_group_errors(
    const std::vector<SequenceGroupPrediction>& rows) {
  if (rows.empty()) return invalid_input("group predictions must be nonempty");
  std::map<std::string, GroupSums> sums;
  for (const SequenceGroupPrediction& row : rows) {
    if (text::is_blank(row.group_id) || text::is_blank(row.row_id))
      return invalid_input("group prediction ids must be non-empty");
    if (!std::isfinite(row.actual) || !std::isfinite(row.prediction))
      return invalid_input("group prediction actuals and predictions must be finite");
    const double e = row.actual - row.prediction;
    GroupSums& g = sums[row.group_id];
    g.count += 1;
    g.squared += e * e;
    g.absolute += std::fabs(e);
  }
  std::map<std::string, SequenceGroupErrorSummary> out;
  // A group enters the map only together with its first row, so count is at least 1 and neither
  // division meets zero.
  for (const auto& [group, g] : sums) {
    const auto count = static_cast<double>(g.count);
    out.emplace(group, SequenceGroupErrorSummary{g.count, std::sqrt(g.squared / count), g.absolute / count});
  }
  return out;
}

// Group ids are compared as exact text, so "a" and "A" count as different groups. The first row
// that breaks a rule decides the error.
CoreResult<void> validate_oof_meta_training_rows(const std::vector<SequenceOofCandidateRow>& rows) {
  if (rows.empty()) return invalid_input("OOF meta-training rows must be nonempty");
  for (const SequenceOofCandidateRow& row : rows) {
    if (text::is_blank(row.group_id) || text::is_blank(row.row_id))
      return invalid_input("OOF group_id and row_id must be non-empty");
    bool finite = std::isfinite(row.actual);
    for (const auto& entry : row.candidate_predictions) finite = finite && std::isfinite(entry.second);
    if (!finite) return invalid_input("OOF actuals and candidate predictions must be finite");
    for (const std::string& train : row.train_group_ids)
      if (train == row.group_id) return invalid_input(leakage_message(row.group_id));
  }
  return {};
}

// Turns a fold into one row per validation actual, each carrying the predictions of all candidates
// for it. The group checks come before any indexing, so a fold that leaks is refused before its
// rows are looked at.
CoreResult<std::vector<SequenceOofCandidateRow>> generate_group_oof_candidate_rows(const SequenceOofFold& fold) {
  const std::string& group = fold.validation_group_id;
  if (text::is_blank(group)) return invalid_input("OOF validation_group_id must be non-empty");
  if (fold.train_group_ids.empty()) return invalid_input("OOF train_group_ids must be nonempty");
  for (const std::string& train : fold.train_group_ids)
    if (text::is_blank(train)) return invalid_input("OOF train_group_ids must be non-empty");
  for (const std::string& train : fold.train_group_ids)
    if (train == group) return invalid_input(leakage_message(group));
  if (fold.candidates.empty()) return invalid_input("OOF candidate generation requires at least one candidate");
  const RowIndex actuals = VL_TRY(index_candidate_predictions(fold.actuals));
  for (const auto& entry : actuals)
    if (entry.first.first != group)
      return invalid_input("OOF actual series_id '" + entry.first.first + "' does not match validation group '" +
                           group + "'");
  // The views point into the names held by the fold, which stays unchanged for the whole call.
  std::set<std::string_view> names;
  std::vector<RowIndex> indexes;
  indexes.reserve(fold.candidates.size());
  for (const SequenceCandidate& candidate : fold.candidates) {
    // Indexing a candidate of many rows is the long part of the call.
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    if (text::is_blank(candidate.name)) return invalid_input("OOF candidate names must be non-empty");
    if (!names.insert(candidate.name).second)
      return invalid_input("duplicate OOF candidate name '" + candidate.name + "'");
    RowIndex p = VL_TRY(index_candidate_predictions(candidate.predictions));
    // Both maps are sorted by the same key, so equal sizes and pairwise equal keys mean the same
    // rows, whatever order the candidate listed them in. The size test must stand first:
    // std::equal is given no end for the actuals and would run past it if they were fewer.
    const bool aligned = p.size() == actuals.size() &&
                         std::equal(p.begin(), p.end(), actuals.begin(),
                                    [](const auto& x, const auto& y) { return x.first == y.first; });
    if (!aligned) return invalid_input("OOF candidate '" + candidate.name + "' is not aligned to validation actual rows");
    indexes.push_back(std::move(p));
  }
  std::vector<SequenceOofCandidateRow> rows;
  rows.reserve(actuals.size());
  for (const auto& [key, actual] : actuals) {
    if (rows.size() % 4096 == 0 && cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    SequenceOofCandidateRow row;
    row.group_id = group;
    row.row_id = key.second;
    row.actual = actual;
    // Position c means the same candidate in both vectors, because a candidate that adds no index
    // ends the call. The alignment check guarantees that at(key) finds its row.
    for (std::size_t c = 0; c < fold.candidates.size(); ++c)
      row.candidate_predictions[fold.candidates[c].name] = indexes[c].at(key);
    row.train_group_ids = fold.train_group_ids;
    rows.push_back(std::move(row));
  }
  VL_TRY(validate_oof_meta_training_rows(rows));
  return rows;
}

}  // namespace venlora::forecasting::sequence
