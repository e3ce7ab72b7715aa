#pragma once
// Errors as text: a table of cases compares the display texts.
#include <string>

namespace venlora::testing {

// An error's display text.
template <class E>
std::string text(const E& e) {
  return e.message();
}

// What a fallible call produced: its error's display text, or "<ok>" when it
// succeeded, so that one table holds both outcomes.
template <class R>
std::string error_or_ok(const R& r) {
  return r ? std::string("<ok>") : r.error().message();
}

}  // namespace venlora::testing
