#pragma once
// The backends this machine offers, as the refusal of an unavailable backend
// prints them: tests of that message read the list instead of assuming a
// device-free process.
#include <string>
#include <string_view>

#include "accelerator/routing/backend.hpp"

namespace venlora::testing {

inline std::string available_list() {
  std::string out;
  for (const auto& name : accelerator::available_backends()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The same list as a compact JSON array, as stored selections hold it.
inline std::string available_json() {
  std::string out = "[";
  for (const auto& name : accelerator::available_backends()) {
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\"";
  }
  return out + "]";
}

inline std::string unavailable_message(std::string_view name) {
  return "requested compute backend " + std::string(name) +
         " is not available in this build; available backends: " + available_list();
}

}  // namespace venlora::testing
