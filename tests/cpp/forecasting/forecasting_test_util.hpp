#pragma once
// Small builders shared by the forecasting tests.
#include <string>

#include "forecasting/frequency.hpp"
#include "support/datetime.hpp"

namespace forecasting_test {

inline venlora::datetime::DateTime at(int y, unsigned m, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                                      std::uint32_t ns = 0) {
  return venlora::datetime::DateTime::from_parts(y, m, d, h, mi, s, ns).value();
}

// 2024-01-01 plus n days (n < 31).
inline venlora::datetime::DateTime day(unsigned n) { return at(2024, 1, 1 + n); }

template <class R>
std::string error_of(const R& r) {
  return r.has_value() ? std::string("<ok>") : r.error().message();
}

}  // namespace forecasting_test
