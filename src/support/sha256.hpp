#pragma once
// SHA-256 over OpenSSL's EVP interface: fed in pieces of any size, finished
// once into the 32-byte digest or its 64 lower-case hexadecimal digits. Used
// for the checksums that seal artifacts, so large inputs are streamed rather
// than assembled whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace venlora {

inline constexpr std::size_t kSha256DigestSize = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256DigestSize>;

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

 private:
  void* ctx_;  // EVP_MD_CTX, owned
};

// Two lower-case hexadecimal digits per byte, in order.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

// The digest of one whole input.
Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace venlora
