#include "neural/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace venlora::neural {
namespace {

TEST(NeuralError, DisplayTextsOfEveryVariant) {
  struct Case {
    NeuralError error;
    std::string text;
  };
  const Case cases[] = {
      {NeuralError::invalid_argument("epochs must be positive"), "invalid argument: epochs must be positive"},
      {NeuralError::io(IoError{std::make_error_code(std::errc::no_such_file_or_directory), "no such file"}),
       "io error: no such file"},
      {NeuralError::checksum_mismatch("ab12", "cd34"), "checksum mismatch: expected ab12, got cd34"},
      {NeuralError::duplicate_id(18446744073709551615ull), "duplicate embedding id: 18446744073709551615"},
      {NeuralError::invalid_row_count(3, 7), "row count mismatch: expected 3, got 7"},
      {NeuralError::from_accelerator_error(accelerator::AcceleratorError::invalid_argument("unknown backend 'x'")),
       "invalid argument: unknown backend 'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(NeuralError, AcceleratorResultsUnwrap) {
  accelerator::AccelResult<int> ok = 4;
  EXPECT_EQ(from_accelerator(std::move(ok)).value(), 4);
  auto failed = from_accelerator(accelerator::AccelResult<int>(accelerator::accel_error("no device")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is_invalid_argument());
  EXPECT_EQ(failed.error().message(), "invalid argument: no device");
}

}  // namespace
}  // namespace venlora::neural
