/*
 * Renders a JsonError as text, leaving out the position when line is 0.
 */
#include "support/json/error.hpp"

#include <fmt/format.h>

namespace venlora::json {

std::string JsonError::message() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

}  // namespace venlora::json
