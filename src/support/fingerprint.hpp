#pragma once
// A fixed-key 64-bit checksum of a byte string: SipHash-1-3 under the all-zero
// key over the string's length (8 bytes, little-endian) followed by its
// bytes. It tells whether stored bytes are the ones that were written; it is
// no defence against an adversary, since the key is public.
//
// SipHasher is the streaming form, for checksums over several pieces that are
// never joined in memory: the result equals the one-shot SipHash of the
// concatenation of everything fed, whatever the piece boundaries. It feeds no
// length of its own; fingerprint_bytes is SipHasher13 fed the length, then
// the bytes.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace venlora {

// SipHash-c-d with the 128-bit key (k0, k1): C compression rounds per block,
// D finalisation rounds.
template <int C, int D>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void update(std::string_view bytes) { update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); }
  void update(const unsigned char* p, std::size_t n) {
    total_ += n;
    if (pending_ > 0) {
      while (n > 0 && pending_ < 8) {
        tail_ |= std::uint64_t{*p++} << (8 * pending_++);
        --n;
      }
      if (pending_ < 8) return;
      compress(tail_);
      tail_ = 0;
      pending_ = 0;
    }
    for (; n >= 8; n -= 8, p += 8) compress(load_le(p));
    for (std::size_t i = 0; i < n; ++i) tail_ |= std::uint64_t{p[i]} << (8 * i);
    pending_ = static_cast<unsigned>(n);
  }
  // Eight bytes, little-endian: a count, a value's bit pattern.
  void update_u64(std::uint64_t v) {
    if (pending_ == 0) {
      total_ += 8;
      compress(v);
      return;
    }
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    update(b, 8);
  }
  void update_f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    update_u64(bits);
  }
  void update_byte(unsigned char b) { update(&b, 1); }

  std::uint64_t finish() const {
    SipHasher s = *this;
    s.compress(s.tail_ | ((s.total_ & 0xff) << 56));
    s.v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  static std::uint64_t load_le(const unsigned char* p) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= std::uint64_t{p[i]} << (8 * i);
    return m;
  }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  unsigned pending_ = 0;
  std::uint64_t total_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

std::uint64_t fingerprint_bytes(std::string_view bytes);

}  // namespace venlora
