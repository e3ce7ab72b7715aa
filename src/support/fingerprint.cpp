#include "support/fingerprint.hpp"

#include <cstring>

namespace venlora {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  // The initialisation constants; with a zero key they are the state itself.
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

std::uint64_t finish(SipState& s, const unsigned char* p, std::size_t n, std::uint64_t total) {
  const std::size_t whole = n / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8));
  s.compress(load_le(p + whole, n - whole) | ((total & 0xff) << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash13_bytes(std::string_view bytes) {
  SipState s;
  return finish(s, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bytes.size());
}

std::uint64_t fingerprint_bytes(std::string_view bytes) {
  SipState s;
  // The message: the length prefix is exactly one block.
  const std::uint64_t n = bytes.size();
  s.compress(n);
  return finish(s, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 8 + n);
}

}  // namespace venlora
