/*
 * Hashes a byte string in one pass, its length first.
 */
#include "support/fingerprint.hpp"

namespace venlora {

std::uint64_t fingerprint_bytes(std::string_view bytes) {
  SipHasher13 h;
  h.update_u64(bytes.size());
  h.update(bytes);
  return h.finish();
}

}  // namespace venlora
