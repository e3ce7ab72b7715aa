#include "support/sha256.hpp"

#include <openssl/evp.h>

#include <utility>

#include "support/result.hpp"

namespace venlora {

namespace {

EVP_MD_CTX* context(void* p) { return static_cast<EVP_MD_CTX*>(p); }

void start(EVP_MD_CTX* ctx) {
  VL_ASSERT(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1, "SHA-256 could not be initialised");
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  VL_ASSERT(ctx_ != nullptr, "SHA-256 context could not be allocated");
  start(context(ctx_));
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(ctx_)); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(context(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(const void* data, std::size_t size) {
  VL_ASSERT(ctx_ != nullptr, "SHA-256 used after a move");
  if (size == 0) return;
  VL_ASSERT(EVP_DigestUpdate(context(ctx_), data, size) == 1, "SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
  VL_ASSERT(ctx_ != nullptr, "SHA-256 used after a move");
  Sha256Digest out{};
  unsigned int length = 0;
  VL_ASSERT(EVP_DigestFinal_ex(context(ctx_), out.data(), &length) == 1 && length == out.size(),
            "SHA-256 could not be finished");
  start(context(ctx_));
  return out;
}

std::string Sha256::finish_hex() { return to_lower_hex(finish()); }

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Sha256Digest sha256(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

std::string sha256_hex(std::string_view data) { return to_lower_hex(sha256(data)); }

}  // namespace venlora
