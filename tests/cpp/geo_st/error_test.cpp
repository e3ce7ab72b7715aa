#include <gtest/gtest.h>

#include <system_error>

#include "geo_st/error.hpp"

using venlora::geo_st::GeoStError;

TEST(GeoStError, DisplayAndDebugTexts) {
  struct Case {
    GeoStError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {GeoStError::invalid_frame("horizon must be positive"), "invalid graph temporal frame: horizon must be positive",
       "InvalidFrame(horizon must be positive)"},
      {GeoStError::not_fit(), "model must be fit before prediction", "NotFit"},
      {GeoStError::io({std::make_error_code(std::errc::no_such_file_or_directory), "No such file or directory"}),
       "io error: No such file or directory", "Io(No such file or directory)"},
      {GeoStError::serialization({"trailing characters", 1, 4}),
       "serialization error: trailing characters at line 1 column 4",
       "Serialization(trailing characters at line 1 column 4)"},
      {GeoStError::from_accelerator_error({"requested backend metal is not available"}),
       "invalid compute backend: requested backend metal is not available",
       "InvalidBackend(requested backend metal is not available)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}
