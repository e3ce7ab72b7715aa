/*
 * Fingerprints the compact text of a value, built in a local string that is hashed in one call.
 */
#include "support/json/fingerprint.hpp"

#include <string>

#include "support/fingerprint.hpp"
#include "support/json/write.hpp"

namespace venlora::json {

std::uint64_t fingerprint_json_value(const Value& value) {
  std::string text;
  text.reserve(128);
  write_value(value, text, Layout::compact);
  return fingerprint_bytes(text);
}

}  // namespace venlora::json
