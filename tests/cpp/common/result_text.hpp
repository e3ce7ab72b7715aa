#pragma once
// What a fallible call produced, as text: its error's display text, or "<ok>"
// when it succeeded, so a table of cases can hold both outcomes.
#include <string>

namespace venlora::testing {

template <class R>
std::string error_or_ok(const R& r) {
  return r ? std::string("<ok>") : r.error().message();
}

}  // namespace venlora::testing
