#pragma once
// Decision candidates: the JSON objects of a candidates text exactly as read,
// looked up by member name and gathered into decisions by `decision_id` in
// ascending byte order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "neural/error.hpp"
#include "support/json/codec.hpp"
#include "support/json/value.hpp"

namespace venlora::neural::deep {

// Every element is an object (the reader refuses anything else).
using Candidates = std::vector<json::Value>;
// One decision: its key (a view into the candidate list, which must outlive
// it) and its candidates in input order.
struct CandidateGroup {
  std::string_view decision_id;
  std::vector<const json::Value*> members;
};
// Decisions in ascending byte order of their keys (string_view compares
// bytes as unsigned).
using CandidateGroups = std::vector<CandidateGroup>;

// One JSON array of JSON objects and nothing else but white space.
json::JsonStatus read_candidates_json(std::string_view text, Candidates& out);

// The member's text, or "<key> must be a string".
NeuralResult<std::string> candidate_text_field(const json::Value& candidate, std::string_view key);
// The member as a double when it is a JSON number; none otherwise.
std::optional<double> candidate_number(const json::Value& candidate, std::string_view key);
// The first member holding a number, else 0.
double candidate_number_chain(const json::Value& candidate, std::string_view first, std::string_view second);

NeuralResult<CandidateGroups> group_candidates_by_decision(const Candidates& candidates);

}  // namespace venlora::neural::deep
