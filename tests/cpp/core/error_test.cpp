/*
 * Pins the display text of each kind of core error, and checks that VL_TRY hands an error up
 * through nested calls without rewording it.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"

using venlora::core::CoreError;

TEST(CoreError, DisplayTexts) {
  EXPECT_EQ(CoreError::invalid_input("X must not be empty").message(), "invalid input: X must not be empty");
  EXPECT_EQ(CoreError::io(venlora::IoError::from_errno(2)).message().rfind("model IO error: ", 0), 0u);
  EXPECT_EQ(CoreError::serialization({"trailing characters", 1, 4}).message(),
            "serialization error: trailing characters at line 1 column 4");
  EXPECT_EQ(CoreError::serialization({"unsupported value", 0, 0}).message(), "serialization error: unsupported value");
}

namespace {
venlora::core::CoreResult<int> half(int v) {
  if (v % 2) return venlora::core::invalid_input("odd");
  return v / 2;
}
venlora::core::CoreResult<int> quarter(int v) {
  int h = VL_TRY(half(v));
  return VL_TRY(half(h));
}
}  // namespace

TEST(CoreError, TryPropagatesUnchanged) {
  EXPECT_EQ(quarter(8).value(), 2);
  // The first halving gives 3 and the second refuses it; 8 passes both, through 4 to 2.
  EXPECT_EQ(quarter(6).error().message(), "invalid input: odd");
  EXPECT_THROW(VL_ASSERT(false, "broken"), venlora::InternalFailure);
}
