#pragma once
// What the harnesses share: a scratch file per process for the readers that
// take a path, the fixed rows a loaded model predicts, and the check that
// reports a broken property as a crash, which is what the fuzzer looks for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace venlora::fuzz {

[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) broken(what, detail);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Removed when the process ends normally (a crash keeps them for a look).
struct ScratchFiles {
  std::vector<std::string> paths;
  ~ScratchFiles() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
};

// A path of this process's own, in memory where the machine offers it.
inline std::string scratch_path(std::string_view name) {
  static ScratchFiles files;
  const char* tmp = std::getenv("TMPDIR");
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
  std::string path = std::string(dir) + "/venlora-fuzz-" + std::to_string(getpid()) + "-" + std::string(name);
  files.paths.push_back(path);
  return path;
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "scratch file cannot be created", path);
  check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fclose(f) == 0,
        "scratch file cannot be written", path);
}

inline std::string read_file(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  check(f != nullptr, "scratch file cannot be read", path);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Models claiming more features than this are loaded and saved but not asked
// to predict: the rows would be the allocation, not the reader.
inline constexpr std::uint64_t kMaxPredictedFeatures = 4096;

// Three rows of distinct finite values, row-major.
inline std::vector<double> probe_rows(std::uint64_t features) {
  std::vector<double> v(3 * features);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 17) * 0.375 - 2.5;
  return v;
}

// Equal bit for bit (NaN equal to the same NaN).
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace venlora::fuzz
