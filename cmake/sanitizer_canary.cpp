// Planted faults that a sanitized build must report; the sanitizer scripts run
// this and fail unless it dies with the sanitizer's report. Usage:
// sanitizer_canary undefined|address|race
#include <climits>
#include <cstdio>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  std::string_view kind = argc > 1 ? argv[1] : "";
  long out = 0;
  if (kind == "undefined") {
    volatile int big = INT_MAX;
    out = big + 1;
  } else if (kind == "address") {
    // A read after free: only ASan sees it (UBSan would report an overflow first).
    int* p = new int[4]{};
    delete[] p;
    int* volatile freed = p;
    out = *freed;
  } else if (kind == "race") {
    int counter = 0;
    volatile int* c = &counter;
    auto bump = [c] {
      for (int i = 0; i < 1000; ++i) *c = *c + 1;
    };
    std::thread a(bump), b(bump);
    a.join();
    b.join();
    out = counter;
  } else {
    std::fprintf(stderr, "usage: sanitizer_canary undefined|address|race\n");
    return 2;
  }
  std::printf("%ld\n", out);
  return 0;
}
