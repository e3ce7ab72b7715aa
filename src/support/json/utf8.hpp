#pragma once
// The one UTF-8 check of the engine: strings as the reader decodes them, and
// whole artifact files as they are read through a buffer.
#include <cstddef>
#include <string_view>

namespace venlora::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// The same check over a text that arrives in pieces; a sequence may straddle
// two pieces.
class Utf8Checker {
 public:
  // False once the text so far cannot be UTF-8.
  bool feed(std::string_view piece);
  // After the last piece: no sequence left open.
  bool finish() const { return ok_ && have_ == 0; }

 private:
  char pending_[4] = {};
  std::size_t have_ = 0;
  bool ok_ = true;
};

}  // namespace venlora::json
