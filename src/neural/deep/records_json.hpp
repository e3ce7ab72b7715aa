#pragma once
// The JSON forms of the deep records: compact writers in declaration order
// (maps in key order, non-finite numbers as null) and readers of one value
// in object or array form that refuse trailing text. Declared in
// records_json.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/records.hpp"
#include "support/json/codec.hpp"

namespace venlora::neural::deep {

using FeatureMatrix = std::vector<std::vector<double>>;
using ResponseRows = std::vector<DeepResponseRow>;
using ServiceResidualRows = std::vector<DeepServiceResidualRow>;

// Exactly one value of T (an artifact, a row list, a feature matrix)
// surrounded by white space only. Instantiated for those types alone.
template <class T>
json::JsonResult<T> parse_deep_json(std::string_view text);
// The same into a record held by the caller (left partly read on failure).
template <class T>
json::JsonStatus read_deep_json(std::string_view text, T& out);

std::string write_deep_json(const DeepEventArtifact& artifact);
std::string write_deep_json(const DeepResponseArtifact& artifact);
std::string write_deep_json(const DeepServiceResidualArtifact& artifact);
std::string write_deep_json(const std::vector<DeepEventPrediction>& rows);
std::string write_deep_json(const std::vector<DeepResponsePrediction>& rows);
std::string write_deep_json(const std::vector<DeepServiceResidualPrediction>& rows);

}  // namespace venlora::neural::deep
