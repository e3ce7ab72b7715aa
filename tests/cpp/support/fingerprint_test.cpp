/*
 * Pins the hash functions to fixed numbers, so that a change in their output cannot go unnoticed.
 * The SipHash classes take input through update, update_byte and update_u64 and give the value at
 * finish; the tests require that only the resulting byte sequence counts, not how it was cut up.
 * One further test covers the narrowing of a CSR matrix from 64-bit to 32-bit indices.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/fingerprint.hpp"
#include "support/linalg/row_conversions.hpp"

using venlora::fingerprint_bytes;

TEST(Fingerprint, PublishedVectors) {
  EXPECT_EQ(fingerprint_bytes(""), 13646096770106105413ULL);
  EXPECT_EQ(fingerprint_bytes("abc"), 5378393838603134665ULL);
}

TEST(Fingerprint, LengthPrefixSeparatesPrefixesAndZeroBytes) {
  // Padding with zeros alone would make these two inputs look the same, so the length has to enter
  // the hash.
  EXPECT_NE(fingerprint_bytes(""), fingerprint_bytes(std::string(1, '\0')));
  // Messages of every tail length around the block size, each distinct
  // from its own prefix.
  std::string text = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 1; n <= text.size(); ++n)
    EXPECT_NE(fingerprint_bytes(text.substr(0, n)), fingerprint_bytes(text.substr(0, n - 1))) << n;
  // A copy at another address must hash the same, as only the content counts.
  EXPECT_EQ(fingerprint_bytes(text), fingerprint_bytes(std::string(text)));
}

TEST(NarrowCsr, RefusesValuesBeyondThirtyTwoBits) {
  using venlora::linalg::narrow_csr_to_u32;
  // This is 2^32, the first value that does not fit; a plain cast would turn it into 0.
  const std::uint64_t big = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  std::vector<std::uint64_t> indptr{0, 1}, indices{0};
  std::vector<double> data{0.5};
  auto ok = narrow_csr_to_u32(indptr, indices, data);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->data, std::vector<float>{0.5f});
  // The offsets claim 2^32 entries while indices holds one, so the refusal must come from the
  // range check and not from walking the entries.
  std::vector<std::uint64_t> wide_indptr{0, big};
  EXPECT_EQ(narrow_csr_to_u32(wide_indptr, indices, data).error(), "CSR indptr exceeds u32 range");
  std::vector<std::uint64_t> wide_indices{big};
  EXPECT_EQ(narrow_csr_to_u32(indptr, wide_indices, data).error(), "CSR index exceeds u32 range");
}

// The published SipHash-2-4 vectors (key 00..0f, message 00..n-1) through the
// same code with two and four rounds.
TEST(SipHasher, PublishedSipHash24Vectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // SipHash works on blocks of eight bytes, so lengths 7 and 8 lie on either side of a block's
  // end, as 15 and 63 lie just before one.
  const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},
                                                          {2, 0x0d6c8009d9a94f5aULL}, {3, 0x85676696d7fb7e2dULL},
                                                          {7, 0xab0200f58b01d137ULL}, {8, 0x93f5f5799a932462ULL},
                                                          {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL}};
  std::string message;
  for (int i = 0; i < 64; ++i) message.push_back(static_cast<char>(i));
  for (auto [n, expected] : cases) {
    venlora::SipHasher24 h(k0, k1);
    h.update(std::string_view(message).substr(0, n));
    EXPECT_EQ(h.finish(), expected) << n;
  }
}

// SipHash-1-3 under the zero key is CPython's bytes hash with
// PYTHONHASHSEED=0; these values come from there.
TEST(SipHasher, StreamingMatchesOneShotWhateverThePieces) {
  std::string bytes;
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<char>(i));
  // The cuts may coincide with each other or with either end, so empty pieces are fed as well: 231
  // ways to split 20 bytes.
  for (std::size_t cut1 = 0; cut1 <= bytes.size(); ++cut1)
    for (std::size_t cut2 = cut1; cut2 <= bytes.size(); ++cut2) {
      venlora::SipHasher13 h;
      h.update(std::string_view(bytes).substr(0, cut1));
      h.update(std::string_view(bytes).substr(cut1, cut2 - cut1));
      h.update(std::string_view(bytes).substr(cut2));
      ASSERT_EQ(h.finish(), 7178233520606413056ULL) << cut1 << " " << cut2;
    }
  // Eight-byte values fed after an odd byte land where the bytes would.
  venlora::SipHasher13 h;
  h.update_byte(1);
  // The value is taken low byte first, as 01 to 07 and then 00. After the one byte already held,
  // seven of these complete a block and the last is carried into the next.
  h.update_u64(0x0007060504030201ULL);
  venlora::SipHasher13 g;
  g.update_byte(1);
  // The length is given because the data ends in a zero byte, which would otherwise be taken for
  // the end of the string.
  g.update(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x00", 8));
  EXPECT_EQ(h.finish(), g.finish());
  venlora::SipHasher13 k;
  k.update_u64(0x0807060504030201ULL);
  EXPECT_EQ(k.finish(), 9821449770987577264ULL);
  EXPECT_EQ(fingerprint_bytes("abcdefghijklmnopqrstuvwxyz"), 11239579595791971427ULL);
}
