/*
 * Raises InternalFailure out of line, so VL_ASSERT expands to a call.
 */
#include "support/result.hpp"

namespace venlora {

void throw_internal_failure(const char* text) { throw InternalFailure(text); }

}  // namespace venlora
