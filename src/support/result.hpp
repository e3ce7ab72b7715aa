#pragma once
// Result type, error propagation and internal assertions shared by every area.
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace venlora {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
using Status = std::expected<void, E>;

// A broken invariant or exhausted resource: never a user error. The binding
// layer turns it into its internal-failure exception.
struct InternalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_internal_failure(const char* text);

}  // namespace venlora

// Unwraps a Result or returns its error from the enclosing function.
#define VL_TRY(expr)                                                      \
  ({                                                                      \
    auto&& vl_try_result_ = (expr);                                       \
    if (!vl_try_result_.has_value())                                      \
      return std::unexpected(std::move(vl_try_result_).error());          \
    std::move(vl_try_result_).value();                                    \
  })

// Returns the error of a Status from the enclosing function.
#define VL_CHECK(expr)                                                    \
  do {                                                                    \
    auto&& vl_check_result_ = (expr);                                     \
    if (!vl_check_result_.has_value())                                    \
      return std::unexpected(std::move(vl_check_result_).error());        \
  } while (0)

#define VL_ASSERT(cond, text)                                             \
  do {                                                                    \
    if (!(cond)) ::venlora::throw_internal_failure(text);                 \
  } while (0)
