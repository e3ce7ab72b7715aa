/*
 * Round-trips a kriging configuration through JSON: it is written to text, then read back once
 * directly from the text and once through a generic parsed value, and both results must equal the
 * original. One filled-in configuration also has its exact text pinned, and hand-built texts show
 * which variogram model values the reader takes or refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "geostats/kriging/report_json.hpp"
#include "support/json/record.hpp"

namespace gk = venlora::geostats::kriging;
namespace json = venlora::json;

TEST(KrigingReportJson, ConfigReadsBackWhatItWrites) {
  gk::KrigingConfig with_limits;
  with_limits.range = 2.5;
  with_limits.nugget = 0.0;
  with_limits.sill = 1e-7;
  with_limits.variogram_model = *gk::variogram_model_from_name("spherical");
  with_limits.drift = gk::KrigingDrift::Linear;
  with_limits.anisotropy_angle_degrees = -30.0;
  with_limits.anisotropy_scaling = 4.0;
  with_limits.max_neighbors = 12;
  with_limits.min_neighbors = 3;
  with_limits.max_distance = 1e20;
  for (const gk::KrigingConfig& c : {gk::KrigingConfig{}, with_limits}) {
    const std::string text = json::to_json(c);
    auto streamed = json::parse_json_text<gk::KrigingConfig>(text);
    ASSERT_TRUE(streamed.has_value()) << text;
    EXPECT_EQ(*streamed, c) << text;
    auto value = json::parse_value_text(text);
    ASSERT_TRUE(value.has_value());
    auto from_value = json::from_value<gk::KrigingConfig>(*value);
    ASSERT_TRUE(from_value.has_value()) << text;
    EXPECT_EQ(*from_value, c) << text;
  }
  // Keys come out in alphabetical order, not in the order of the assignments above. Whole numbers
  // held as doubles keep their fraction (-30.0), while the neighbour counts print as plain
  // integers.
  EXPECT_EQ(json::to_json(with_limits),
            "{\"anisotropy_angle_degrees\":-30.0,\"anisotropy_scaling\":4.0,\"drift\":\"linear\","
            "\"max_distance\":1e+20,\"max_neighbors\":12,\"min_neighbors\":3,\"nugget\":0.0,\"range\":2.5,"
            "\"sill\":1e-7,\"variogram_model\":\"spherical\"}");
}

TEST(KrigingReportJson, ConfigNamesReadInEveryAcceptedSpelling) {
  // The text stops right after the model's key, so each case appends just a value and the closing
  // brace.
  const std::string head =
      "{\"anisotropy_angle_degrees\":0.0,\"anisotropy_scaling\":1.0,\"drift\":\"ordinary\",\"max_distance\":null,"
      "\"max_neighbors\":null,\"min_neighbors\":1,\"nugget\":0.0,\"range\":1.0,\"sill\":1.0,\"variogram_model\":";
  // The leading space and the capital are both tolerated, and the short spelling reads back under
  // the full name.
  auto gauss = json::parse_json_text<gk::KrigingConfig>(head + "\" Gauss\"}");
  ASSERT_TRUE(gauss.has_value());
  EXPECT_EQ(gauss->variogram_model.name(), "gaussian");
  // The message quotes the name in lower case although the input has a capital.
  auto cubic = json::parse_json_text<gk::KrigingConfig>(head + "\"Cubic\"}");
  ASSERT_FALSE(cubic.has_value());
  EXPECT_NE(cubic.error().message().find(
                "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, or linear"),
            std::string::npos)
      << cubic.error().message();
  // A bare number is refused, not converted to a name.
  auto number = json::parse_json_text<gk::KrigingConfig>(head + "3}");
  EXPECT_FALSE(number.has_value());
}
