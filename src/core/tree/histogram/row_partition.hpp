#pragma once
// Rows partitioned in place: one buffer of row ids per tree and its twin,
// every node a range of one of them, so that no split allocates row lists.
// Ids are 32-bit below 2^32 rows, which halves what every gather reads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace venlora::core {

struct SplitSearchContext;
struct BinnedColumn;

// The narrow ids hold every row index of a dataset of fewer rows than this.
inline constexpr std::uint64_t kNarrowRowLimit = std::uint64_t{1} << 32;

// A node's rows and the same range of the twin. A split writes the
// children's rows into the twin range, leaving the node's own untouched, and
// each child's twin is then its part of the node's range: siblings never
// share a slot, and no node needs more than its own range of both buffers.
template <class Id>
struct RowRange {
  std::span<Id> rows;
  std::span<Id> scratch;

  std::size_t size() const { return rows.size(); }
  // The children of a split whose first `left` rows of the twin go left.
  RowRange left_child(std::size_t left) const { return {scratch.first(left), rows.first(left)}; }
  RowRange right_child(std::size_t left) const { return {scratch.subspan(left), rows.subspan(left)}; }
};

// Writes into the twin range the node's rows whose code is at most `bin`
// (left), then the rest, larger and missing codes (right), each side in the
// node's order: the lists partition_rows_by_bin returns, one after the other.
// Returns the number of left rows. Large nodes run on the pool under the same
// rule as the list partition.
template <class Id>
std::size_t partition_rows_in_place(const SplitSearchContext& context, RowRange<Id> node, const BinnedColumn& column,
                                    std::uint32_t bin);

// Buffers of the trees of one fit: a tree takes its row buffer and twin and
// gives them back when done, so that later trees (and other tasks of the fit)
// reuse pages already faulted in.
class RowBufferPool {
 public:
  template <class Id>
  std::unique_ptr<Id[]> take(std::size_t n);
  template <class Id>
  void give(std::unique_ptr<Id[]> buffer, std::size_t n);

 private:
  std::mutex mutex_;
  std::size_t narrow_size_ = 0, wide_size_ = 0;
  std::vector<std::unique_ptr<std::uint32_t[]>> narrow_;
  std::vector<std::unique_ptr<std::uint64_t[]>> wide_;
};

// The row buffer and scratch of one tree, handed back to the pool (when
// there is one) at the end of the tree.
template <class Id>
class TreeRowBuffer {
 public:
  TreeRowBuffer(RowBufferPool* pool, std::size_t n)
      : pool_(pool), n_(n), rows_(take(pool, n)), scratch_(take(pool, n)) {}
  TreeRowBuffer(const TreeRowBuffer&) = delete;
  TreeRowBuffer& operator=(const TreeRowBuffer&) = delete;
  ~TreeRowBuffer() {
    if (!pool_) return;
    pool_->give<Id>(std::move(rows_), n_);
    pool_->give<Id>(std::move(scratch_), n_);
  }
  RowRange<Id> range() { return {{rows_.get(), n_}, {scratch_.get(), n_}}; }

 private:
  static std::unique_ptr<Id[]> take(RowBufferPool* pool, std::size_t n) {
    return pool ? pool->take<Id>(n) : std::make_unique_for_overwrite<Id[]>(n);
  }
  RowBufferPool* pool_;
  std::size_t n_;
  std::unique_ptr<Id[]> rows_, scratch_;
};

}  // namespace venlora::core
