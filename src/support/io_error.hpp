#pragma once
#include <string>
#include <system_error>

namespace venlora {

// An operating-system input/output failure: its kind and its description.
struct IoError {
  std::error_code code;
  std::string description;

  std::string message() const { return description; }
  static IoError from_errno(int err, const std::string& context = {});
};

}  // namespace venlora
