// The checksum stream: type text, version (u32 LE), the id-type code, dim and
// the stored row count (u64 LE), the fallback code (and the parent resolution
// for parent_cell), then per row in ascending id order its id (u64 LE) and
// the bit patterns of its values (f32 LE). The stream goes to the digest
// through a fixed buffer, never assembled whole.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "neural/artifact/table.hpp"
#include "support/sha256.hpp"

namespace venlora::neural {

namespace {

class ChecksumStream {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      if (used_ == buffer_.size()) flush();
      const std::size_t n = std::min(size, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, p, n);
      used_ += n;
      p += n;
      size -= n;
    }
  }
  void u8(std::uint8_t v) { bytes(&v, 1); }
  template <class T>
  void little_endian(T v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    bytes(&v, sizeof v);
  }
  // The values' bit patterns, little-endian.
  void floats(std::span<const float> values) {
    if constexpr (std::endian::native == std::endian::little) {
      bytes(values.data(), values.size() * sizeof(float));
    } else {
      for (float v : values) little_endian(std::bit_cast<std::uint32_t>(v));
    }
  }
  std::string finish_hex() {
    flush();
    return hash_.finish_hex();
  }

 private:
  void flush() {
    hash_.update(buffer_.data(), used_);
    used_ = 0;
  }
  Sha256 hash_;
  std::array<std::uint8_t, 64 * 1024> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

std::string embedding_table_checksum(const EmbeddingTableMetadata& metadata, std::span<const EmbeddingRow> rows) {
  ChecksumStream s;
  s.bytes(metadata.artifact_type.data(), metadata.artifact_type.size());
  s.little_endian(metadata.artifact_version);
  s.u8(static_cast<std::uint8_t>(metadata.id_type));
  s.little_endian(metadata.dim);
  s.little_endian(metadata.row_count);
  s.u8(metadata.fallback.checksum_code());
  if (const auto* parent = metadata.fallback.parent_cell_params()) s.u8(parent->parent_resolution);

  auto by_id = [](const EmbeddingRow& a, const EmbeddingRow& b) { return a.id < b.id; };
  auto put = [&](const EmbeddingRow& row) {
    s.little_endian(row.id);
    s.floats(row.values);
  };
  if (std::is_sorted(rows.begin(), rows.end(), by_id)) {
    for (const EmbeddingRow& row : rows) put(row);
  } else {
    // A stable order over the caller's rows, which stay as they are.
    std::vector<const EmbeddingRow*> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = &rows[i];
    std::stable_sort(order.begin(), order.end(), [](const EmbeddingRow* a, const EmbeddingRow* b) {
      return a->id < b->id;
    });
    for (const EmbeddingRow* row : order) put(*row);
  }
  return s.finish_hex();
}

}  // namespace venlora::neural
