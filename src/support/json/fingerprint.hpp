#pragma once
// The fingerprint of a generic JSON value: fingerprint_bytes of its compact
// text. Objects keep their keys in byte order, so equal values give equal
// fingerprints whatever order their members were inserted in.
#include <cstdint>

#include "support/json/value.hpp"

namespace venlora::json {

std::uint64_t fingerprint_json_value(const Value& value);

}  // namespace venlora::json
