#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/sha256.hpp"

namespace venlora {
namespace {

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Any cut of the input into pieces gives the digest of the whole, and a
// finished hasher starts over.
TEST(Sha256, StreamedPiecesMatchTheWhole) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  const std::string whole = sha256_hex(text);
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                            std::size_t{999}}) {
    Sha256 h;
    for (std::size_t at = 0; at < text.size(); at += piece) h.update(std::string_view(text).substr(at, piece));
    EXPECT_EQ(h.finish_hex(), whole) << piece;
    h.update("abc");
    EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
  }
  Sha256 moved_from;
  moved_from.update(text);
  Sha256 moved = std::move(moved_from);
  EXPECT_EQ(moved.finish_hex(), whole);
}

TEST(Sha256, HexIsLowerCaseTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_lower_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_lower_hex({}), "");
}

}  // namespace
}  // namespace venlora
