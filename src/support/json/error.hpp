#pragma once
#include <cstdint>
#include <string>

namespace venlora::json {

// A failure of the JSON reader or writer. Line 0 means no position applies
// (a failure while writing).
struct JsonError {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  std::string message() const;
};

}  // namespace venlora::json
