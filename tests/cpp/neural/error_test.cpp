/*
 * Pins the two text forms of the neural error type, the display text from message() and the debug
 * form from debug(), across its variants. Tables pair an error built by a factory function with
 * the exact string expected, and separate checks cover empty strings and extreme numbers. The last
 * test passes an accelerator result through from_accelerator, which keeps a success value and
 * turns a failure into an invalid-argument error.
 */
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
  // The duplicate id is 2^64 - 1, the largest unsigned 64-bit value, so a signed conversion on the
  // way to text would print -1 and fail. The accelerator error comes out with the same prefix as a
  // native invalid argument.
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

TEST(NeuralError, EdgesOfTheDisplayTexts) {
  EXPECT_EQ(NeuralError::invalid_argument("").message(), "invalid argument: ");
  // Empty arguments are not replaced by a placeholder: the separators stay, which leaves a space
  // before the comma and one at the end.
  EXPECT_EQ(NeuralError::checksum_mismatch("", "").message(), "checksum mismatch: expected , got ");
  EXPECT_EQ(NeuralError::invalid_row_count(18446744073709551615ull, 0).message(),
            "row count mismatch: expected 18446744073709551615, got 0");
  // The position is added by the error text itself; the parser's message holds only the words
  // before "at line".
  EXPECT_EQ(NeuralError::json(json::JsonError{"EOF while parsing a value", 1, 1}).message(),
            "json error: EOF while parsing a value at line 1 column 1");
  // A back end's text goes through character for character, without a second prefix.
  const std::string text = "requested backend \"webgpu\" is available but does not implement operation dense";
  EXPECT_EQ(NeuralError::from_accelerator_error(accelerator::AcceleratorError::invalid_argument(text)).message(),
            "invalid argument: " + text);
}

TEST(NeuralError, DebugFormsOfEveryVariant) {
  struct Case {
    NeuralError error;
    std::string text;
  };
  // Strings appear quoted and escaped here. The expected values are raw literals, so the real
  // newline in the first input must come out as a backslash followed by n. Numbers stay unquoted,
  // and the Io form shows only the message, not the error code.
  const Case cases[] = {
      {NeuralError::invalid_argument("say \"hi\"\n"), R"(InvalidArgument("say \"hi\"\n"))"},
      {NeuralError::invalid_argument(""), R"(InvalidArgument(""))"},
      {NeuralError::io(IoError{std::make_error_code(std::errc::no_such_file_or_directory), "no such file"}),
       R"(Io("no such file"))"},
      {NeuralError::json(json::JsonError{"trailing comma", 2, 3}), R"(Json("trailing comma at line 2 column 3"))"},
      {NeuralError::checksum_mismatch("ab", ""), R"(ChecksumMismatch { expected: "ab", actual: "" })"},
      {NeuralError::duplicate_id(18446744073709551615ull), "DuplicateId(18446744073709551615)"},
      {NeuralError::invalid_row_count(3, 0), "InvalidRowCount { expected: 3, actual: 0 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.text);
}

TEST(NeuralError, AcceleratorResultsUnwrap) {
  accelerator::AccelResult<int> ok = 4;
  EXPECT_EQ(from_accelerator(std::move(ok)).value(), 4);
  // The result is built explicitly from accel_error so that its value type is int, as in the
  // success case.
  auto failed = from_accelerator(accelerator::AccelResult<int>(accelerator::accel_error("no device")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is_invalid_argument());
  EXPECT_EQ(failed.error().message(), "invalid argument: no device");
}

}  // namespace
}  // namespace venlora::neural
