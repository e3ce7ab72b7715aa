#pragma once
// SHA-256, fed in pieces of any size, finished once into the 32-byte digest
// or its 64 lower-case hexadecimal digits. Used for the checksums that seal
// artifacts, so large inputs are streamed rather than assembled whole. It
// runs on OpenSSL's libcrypto where the build found its headers, else on the
// portable code below; both give the same digests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace venlora {

inline constexpr std::size_t kSha256DigestSize = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256DigestSize>;

// The algorithm in plain C++ (FIPS 180-4), for builds without OpenSSL; the
// tests hold it to the published vectors and to OpenSSL where both exist.
class PortableSha256 {
 public:
  PortableSha256() { reset(); }
  void update(const void* data, std::size_t size);
  // The digest of everything fed since construction or the last finish; the
  // hasher starts over afterwards.
  Sha256Digest finish();

 private:
  void reset();
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;     // bytes waiting in block_
  std::uint64_t length_ = 0;  // bytes fed in all
};

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
  void update(std::string_view text) { update(text.data(), text.size()); }

  // The digest of everything fed since construction or the last finish; the
  // hasher starts over afterwards.
  Sha256Digest finish();
  std::string finish_hex();

  // "openssl" or "portable": what this build hashes with.
  static std::string_view engine();

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX, owned, in builds with OpenSSL
  PortableSha256 portable_;  // in builds without
  bool moved_ = false;
};

// Two lower-case hexadecimal digits per byte, in order.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

// The digest of one whole input.
Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace venlora
