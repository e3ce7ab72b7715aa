/*
 * Checks that a JSON value's fingerprint equals the byte fingerprint of its compact text, so
 * whatever changes that text changes what is hashed.
 */
#include <gtest/gtest.h>

#include "support/fingerprint.hpp"
#include "support/json/fingerprint.hpp"
#include "support/json/reader.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace json = venlora::json;

namespace {
// Expects well-formed text, as the result is dereferenced in any case.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v.has_value());
  return std::move(*v);
}
}  // namespace

TEST(JsonFingerprint, IsTheFingerprintOfTheCompactText) {
  for (std::string_view text : {R"({"b":[1,2.5,null],"a":{"z":true,"y":"x"}})", "[]", "18446744073709551615",
                                R"({"frame":7,"node_registry":0})"}) {
    json::Value v = parse(text);
    EXPECT_EQ(json::fingerprint_json_value(v), venlora::fingerprint_bytes(json::write_compact(v))) << text;
  }
}

TEST(JsonFingerprint, KeyOrderDoesNotMatterButNumberKindsDo) {
  // Objects keep their keys sorted, so both texts become one value.
  EXPECT_EQ(json::fingerprint_json_value(parse(R"({"a":1,"b":2})")),
            json::fingerprint_json_value(parse(R"({"b":2,"a":1})")));
  // The compact text keeps 1 and 1.0 apart.
  EXPECT_NE(json::fingerprint_json_value(parse(R"({"a":1})")), json::fingerprint_json_value(parse(R"({"a":1.0})")));
}
