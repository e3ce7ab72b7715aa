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
  EXPECT_NE(fingerprint_bytes(""), fingerprint_bytes(std::string(1, '\0')));
  // Messages of every tail length around the block size, each distinct
  // from its own prefix.
  std::string text = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 1; n <= text.size(); ++n)
    EXPECT_NE(fingerprint_bytes(text.substr(0, n)), fingerprint_bytes(text.substr(0, n - 1))) << n;
  EXPECT_EQ(fingerprint_bytes(text), fingerprint_bytes(std::string(text)));
}

TEST(NarrowCsr, RefusesValuesBeyondThirtyTwoBits) {
  using venlora::linalg::narrow_csr_to_u32;
  const std::uint64_t big = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  std::vector<std::uint64_t> indptr{0, 1}, indices{0};
  std::vector<double> data{0.5};
  auto ok = narrow_csr_to_u32(indptr, indices, data);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->data, std::vector<float>{0.5f});
  std::vector<std::uint64_t> wide_indptr{0, big};
  EXPECT_EQ(narrow_csr_to_u32(wide_indptr, indices, data).error(), "CSR indptr exceeds u32 range");
  std::vector<std::uint64_t> wide_indices{big};
  EXPECT_EQ(narrow_csr_to_u32(indptr, wide_indices, data).error(), "CSR index exceeds u32 range");
}
