/*
 * Builds an error from an errno value: 2 with context "open" gives "open: No such file or
 * directory (os error 2)".
 */
#include "support/io_error.hpp"

#include <fmt/format.h>

namespace venlora {

IoError IoError::from_errno(int err, const std::string& context) {
  std::error_code code(err, std::generic_category());
  std::string text = fmt::format("{} (os error {})", code.message(), err);
  if (!context.empty()) text = fmt::format("{}: {}", context, text);
  return IoError{code, std::move(text)};
}

}  // namespace venlora
