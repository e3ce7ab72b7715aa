#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sha256.hpp"

namespace venlora {
namespace {

std::string portable_hex(std::string_view text, std::size_t piece) {
  PortableSha256 h;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string_view part = text.substr(at, piece);
    h.update(part.data(), part.size());
  }
  return to_lower_hex(h.finish());
}

// The published vectors, and runs of 'a' (digests from Python's hashlib)
// whose lengths put the padding on either side of a block's end, through the
// engine of this build and through the portable code whole and in pieces.
TEST(Sha256, PublishedVectorsAndPaddingBoundaries) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {std::string(127, 'a'), "c57e9278af78fa3cab38667bef4ce29d783787a2f731d4e12200270f0c32320a"},
      {std::string(128, 'a'), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
  };
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(sha256_hex(text), digest) << text.size() << " bytes, " << Sha256::engine();
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
      EXPECT_EQ(portable_hex(text, piece), digest) << text.size() << " bytes in pieces of " << piece;
    }
  }
}

// Where the build hashes with OpenSSL, the portable code agrees with it on
// inputs of every length across a few blocks and on every byte value.
TEST(Sha256, PortableCodeAgreesWithTheEngine) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>((i * 151 + 7) & 0xff));
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string_view part = std::string_view(text).substr(0, n);
    ASSERT_EQ(portable_hex(part, 13), sha256_hex(part)) << n;
  }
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
