#pragma once
// Subnormal numbers flushed to zero on the calling thread while a scope
// lasts, the control word restored on leaving it.
//
// Adam's first moment of a weight whose gradient stays zero (a dead unit, no
// weight decay) shrinks by 0.9 per step and is subnormal after about 7,000
// steps; from then on every multiply of it takes a microcode assist of about
// a hundred cycles, and a small network's training runs ten times slower.
// Such a moment moves its weight by less than 1e-300, so flushing it changes
// no weight above that size. A thread started inside the scope inherits the
// setting for good: keep the scope free of thread pools and devices.
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace venlora::support {

class FlushSubnormals {
 public:
#if defined(__SSE2__)
  // FTZ (bit 15) for results, DAZ (bit 6) for operands.
  static constexpr unsigned kBits = 0x8040u;
  FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kBits); }
  ~FlushSubnormals() { _mm_setcsr(saved_); }
#else
  FlushSubnormals() = default;
#endif
  FlushSubnormals(const FlushSubnormals&) = delete;
  FlushSubnormals& operator=(const FlushSubnormals&) = delete;

 private:
#if defined(__SSE2__)
  unsigned saved_;
#endif
};

}  // namespace venlora::support
