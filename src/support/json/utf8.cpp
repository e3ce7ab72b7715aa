#include "support/json/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace venlora::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < len) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += len;
  }
  return true;
}

namespace {

// The length of the sequence a byte starts: 1 for ASCII, 0 for a byte that
// starts none (a continuation byte, or one UTF-8 never uses).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The bytes at the end of `s` that start a sequence the text has not finished yet.
std::size_t open_tail(std::string_view s) {
  for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    auto b = static_cast<unsigned char>(s[s.size() - k]);
    if ((b & 0xC0) != 0x80) return sequence_length(b) > k ? k : 0;
  }
  return 0;
}

}  // namespace

bool Utf8Checker::feed(std::string_view piece) {
  if (!ok_) return false;
  if (have_ > 0) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(pending_[0]));
    std::size_t take = std::min(length - have_, piece.size());
    std::memcpy(pending_ + have_, piece.data(), take);
    have_ += take;
    piece.remove_prefix(take);
    if (have_ < length) return true;
    ok_ = valid_utf8({pending_, have_});
    have_ = 0;
    if (!ok_) return false;
  }
  const std::size_t tail = open_tail(piece);
  ok_ = valid_utf8(piece.substr(0, piece.size() - tail));
  if (ok_ && tail > 0) {
    std::memcpy(pending_, piece.data() + piece.size() - tail, tail);
    have_ = tail;
  }
  return ok_;
}

}  // namespace venlora::json
