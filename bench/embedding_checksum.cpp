// The embedding-table checksum on a table read from a raw file (u64 id and
// dim f32 values per row, little-endian), timed against one SHA-256 call over
// the same bytes assembled whole. Prints the checksum, then one line per
// repeat: "checksum_seconds <streamed> <whole>".
//   bench_embedding_checksum <rows file> <dim> [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "neural/artifact/table.hpp"
#include "support/sha256.hpp"

using namespace venlora;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <rows file> <dim> [repeats]\n", argv[0]);
    return 2;
  }
  const std::size_t dim = std::strtoull(argv[2], nullptr, 10);
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f || dim == 0) return 2;
  std::vector<neural::EmbeddingRow> rows;
  for (;;) {
    neural::EmbeddingRow row;
    if (std::fread(&row.id, 8, 1, f) != 1) break;
    row.values.resize(dim);
    if (std::fread(row.values.data(), 4, dim, f) != dim) return 2;
    rows.push_back(std::move(row));
  }
  std::fclose(f);
  neural::EmbeddingTableMetadata m;
  m.artifact_type = std::string(neural::kEmbeddingTableArtifactType);
  m.artifact_version = 1;
  m.dim = dim;
  m.row_count = rows.size();
  m.fallback = neural::ArtifactFallbackKind::global_mean_vector();

  // The same stream, built whole (the rows are stored in id order).
  std::string whole = m.artifact_type;
  auto put = [&](const void* p, std::size_t n) { whole.append(static_cast<const char*>(p), n); };
  put(&m.artifact_version, 4);
  whole.push_back('\0');
  put(&m.dim, 8);
  put(&m.row_count, 8);
  whole.push_back('\1');
  for (const auto& row : rows) {
    put(&row.id, 8);
    put(row.values.data(), 4 * dim);
  }
  std::printf("checksum %s %s\n", neural::embedding_table_checksum(m, rows).c_str(), sha256_hex(whole).c_str());
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = Clock::now();
    std::string a = neural::embedding_table_checksum(m, rows);
    auto t1 = Clock::now();
    std::string b = sha256_hex(whole);
    auto t2 = Clock::now();
    if (a != b) return 1;
    std::printf("checksum_seconds %.6f %.6f\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
  }
  return 0;
}
