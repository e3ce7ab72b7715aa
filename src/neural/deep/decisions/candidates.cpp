/*
 * Turns a candidates text into JSON values and gathers them into decisions. The groups point into
 * the candidate list, so that list must not be resized or destroyed while they are in use. Lookups
 * treat a missing string as an error but a missing number as an empty optional.
 */
#include "neural/deep/decisions/candidates.hpp"

#include <algorithm>
#include <unordered_map>

#include "support/json/reader.hpp"
#include "support/json/record.hpp"

namespace venlora::neural::deep {

namespace {

// An element of the array: an object read as a generic value.
struct CandidateObjectCodec {
  static json::JsonStatus read(json::Reader& r, json::Value& out) {
    if (r.peek_skip_ws() != '{') return std::unexpected(r.invalid_type("a map"));
    return json::Codec<json::Value>::read(r, out);
  }
};

}  // namespace

json::JsonStatus read_candidates_json(std::string_view text, Candidates& out) {
  json::Reader r(text);
  // Each element is appended before it is read, so a failed read leaves a partial list behind.
  out.clear();
  VL_CHECK(r.read_array("a sequence", [&](json::Reader& rr) { return CandidateObjectCodec::read(rr, out.emplace_back()); }));
  return r.finish();
}

NeuralResult<std::string> candidate_text_field(const json::Value& candidate, std::string_view key) {
  const json::Value* v = candidate.find(key);
  if (v == nullptr || !v->is_string()) return neural_error(std::string(key) + " must be a string");
  return v->as_string();
}

std::optional<double> candidate_number(const json::Value& candidate, std::string_view key) {
  const json::Value* v = candidate.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->number_as_f64();
}

double candidate_number_chain(const json::Value& candidate, std::string_view first, std::string_view second) {
  // A number 0 under the first name still ends the search; only a missing or non-number member
  // moves on to the second.
  if (auto a = candidate_number(candidate, first)) return *a;
  if (auto b = candidate_number(candidate, second)) return *b;
  return 0.0;
}

NeuralResult<CandidateGroups> group_candidates_by_decision(const Candidates& candidates) {
  // Hashed to their group in input order, then the groups sorted once: a
  // million candidates take no ordered-tree walks.
  CandidateGroups groups;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (const json::Value& c : candidates) {
    const json::Value* id = c.find("decision_id");
    if (id == nullptr || !id->is_string()) return neural_error("decision_id must be a string");
    const std::string_view key = id->as_string();
    // Ids b, a, b take slots b=0 and a=1, so the third candidate joins group 0.
    auto [it, fresh] = slot.try_emplace(key, groups.size());
    if (fresh) groups.push_back({key, {}});
    groups[it->second].members.push_back(&c);
  }
  // Sorting makes the slots stale, so it follows the last lookup; keys are unique, so no tie needs
  // a stable sort.
  std::ranges::sort(groups, {}, &CandidateGroup::decision_id);
  return groups;
}

}  // namespace venlora::neural::deep
