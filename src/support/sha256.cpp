/*
 * Computes SHA-256 over input fed in pieces, through libcrypto's EVP interface or through
 * PortableSha256, as VENLORA_SHA256_OPENSSL decides at compile time. Sha256 hands its bytes to one
 * of the two: to feed and close on the context it owns, or to its portable_ member. Both start
 * over once a digest is taken, so one hasher can serve several messages in turn. A moved-from
 * Sha256 refuses update and finish until a live hasher is assigned to it.
 */
#include "support/sha256.hpp"

#if VENLORA_SHA256_OPENSSL
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "support/result.hpp"

namespace venlora {

namespace {

// The round constants of FIPS 180-4. compress adds kRound[t] in round t, so their order is part of
// the algorithm.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Gives the same value on any host byte order: bytes 01 02 03 04 read as 0x01020304. The widening
// comes before the shift because a byte promoted to int could overflow when shifted by 24.
std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

#if VENLORA_SHA256_OPENSSL
constexpr bool kOpenSsl = true;

EVP_MD_CTX* context(void* p) { return static_cast<EVP_MD_CTX*>(p); }

void start(void* ctx) {
  VL_ASSERT(EVP_DigestInit_ex(context(ctx), EVP_sha256(), nullptr) == 1, "SHA-256 could not be initialised");
}

// The context comes back already initialised, so feed may follow at once. The caller owns it and
// releases it with free_context.
void* new_context() {
  void* ctx = EVP_MD_CTX_new();
  VL_ASSERT(ctx != nullptr, "SHA-256 context could not be allocated");
  start(ctx);
  return ctx;
}

void free_context(void* ctx) { EVP_MD_CTX_free(context(ctx)); }

void feed(void* ctx, const void* data, std::size_t size) {
  VL_ASSERT(EVP_DigestUpdate(context(ctx), data, size) == 1, "SHA-256 update failed");
}

Sha256Digest close(void* ctx) {
  Sha256Digest out{};
  unsigned int length = 0;
  VL_ASSERT(EVP_DigestFinal_ex(context(ctx), out.data(), &length) == 1 && length == out.size(),
            "SHA-256 could not be finished");
  // A finalised context takes no further data until it is initialised again; doing that here lets
  // the hasher start over.
  start(ctx);
  return out;
}
#else
constexpr bool kOpenSsl = false;

// Sha256 is not a template, so its untaken if constexpr branches are still compiled and need these
// names.
void* new_context() { return nullptr; }
void free_context(void*) {}
void feed(void*, const void*, std::size_t) {}
Sha256Digest close(void*) { return {}; }
#endif

}  // namespace

// block_ keeps its old bytes: with used_ at 0 they are overwritten before compress can read them.
void PortableSha256::reset() {
  state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  used_ = 0;
  length_ = 0;
}

void PortableSha256::compress(const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w;
  for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
  // Each further word draws on four earlier ones, the furthest 16 back. Sums wrap modulo 2^32, as
  // the algorithm requires.
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t t1 =
        h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
    const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Shifts the working values from h upwards, so each is read before it is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// Tops up a waiting block first, then compresses whole blocks straight from the input and stores
// the rest. Fed 100 bytes and then 50, the first call compresses 64 and keeps 36; the second takes
// 28 to fill the block and keeps 22. On return used_ is below 64, which finish relies on.
void PortableSha256::update(const void* data, std::size_t size) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  length_ += size;
  if (used_ > 0) {
    const std::size_t take = std::min(size, block_.size() - used_);
    std::memcpy(block_.data() + used_, in, take);
    used_ += take;
    in += take;
    size -= take;
    // The input ran out before the block was full. Going on would set used_ to the remaining size,
    // 0, and lose the waiting bytes.
    if (used_ < block_.size()) return;
    compress(block_.data());
    used_ = 0;
  }
  for (; size >= block_.size(); in += block_.size(), size -= block_.size()) compress(in);
  if (size > 0) std::memcpy(block_.data(), in, size);
  used_ = size;
}

Sha256Digest PortableSha256::finish() {
  // The message bit length goes into the last 8 bytes of the last block.
  const std::uint64_t bits = length_ * 8;
  block_[used_++] = 0x80;
  // The length no longer fits behind the padding byte, so it moves to a block of its own. After 55
  // waiting bytes used_ is 56 and one block is enough; after 56 it is 57 and two are needed.
  if (used_ > block_.size() - 8) {
    std::memset(block_.data() + used_, 0, block_.size() - used_);
    compress(block_.data());
    used_ = 0;
  }
  std::memset(block_.data() + used_, 0, block_.size() - 8 - used_);
  store_be32(block_.data() + 56, static_cast<std::uint32_t>(bits >> 32));
  store_be32(block_.data() + 60, static_cast<std::uint32_t>(bits));
  compress(block_.data());
  Sha256Digest out{};
  for (std::size_t i = 0; i < state_.size(); ++i) store_be32(out.data() + 4 * i, state_[i]);
  reset();
  return out;
}

Sha256::Sha256() : ctx_(new_context()) {}

Sha256::~Sha256() { free_context(ctx_); }

// The source gives up its context, so only one hasher frees it. A moved_ already set passes on to
// the new object.
Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)),
      portable_(other.portable_),
      moved_(std::exchange(other.moved_, true)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    free_context(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    portable_ = other.portable_;
    moved_ = std::exchange(other.moved_, true);
  }
  return *this;
}

void Sha256::update(const void* data, std::size_t size) {
  VL_ASSERT(!moved_, "SHA-256 used after a move");
  // An empty view may hold a null pointer, which must not reach memcpy even with size 0.
  if (size == 0) return;
  if constexpr (kOpenSsl) {
    feed(ctx_, data, size);
  } else {
    portable_.update(data, size);
  }
}

Sha256Digest Sha256::finish() {
  VL_ASSERT(!moved_, "SHA-256 used after a move");
  if constexpr (kOpenSsl) return close(ctx_);
  return portable_.finish();
}

std::string Sha256::finish_hex() { return to_lower_hex(finish()); }

std::string_view Sha256::engine() { return kOpenSsl ? "openssl" : "portable"; }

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
