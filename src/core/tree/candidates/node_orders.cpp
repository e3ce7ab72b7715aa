#include "core/tree/candidates/node_orders.hpp"

#include <algorithm>

#include "support/parallel.hpp"
#include "support/result.hpp"

namespace venlora::core {

namespace {

// Nodes below this many row visits split their lists on the calling task.
constexpr std::size_t kParallelOrderWork = 65536;
// Marks a feature's list in a node's range as left out: its rows took one
// value in an ancestor, so no split of the subtree can cut it and it is
// neither scanned nor split further. No row has this id.
constexpr std::uint32_t kConstantList = 0xFFFFFFFFu;

}  // namespace

bool TreeOrders::applies(const Dataset& d, const SplitSearchContext& ctx) {
  const std::uint64_t n = d.n_rows(), nf = d.n_cols();
  return !ctx.presorted_rows.empty() && ctx.columns.size() == n * nf && n != 0 && ctx.row_buffers != nullptr;
}

TreeOrders::TreeOrders(const Dataset& d, const SplitSearchContext& ctx)
    : dataset_(d),
      columns_(ctx.columns),
      n_(d.n_rows()),
      listed_(d.n_cols(), 0),
      buffer_(ctx.row_buffers.get(), d.n_rows() * d.n_cols()),
      side_(d.n_rows(), 0) {
  const std::uint64_t nf = d.n_cols();
  std::uint32_t* rows = buffer_.range().rows.data();
  parallel::parallel_for(0, nf, [&](std::size_t f) {
    if (f >= ctx.presorted_rows.size() || !ctx.presorted_rows[f] || d.is_sparse_set_feature(f)) return;
    const std::vector<std::uint64_t>& sorted = *ctx.presorted_rows[f];
    // A dataset's values are finite, so every row is in the presorted order.
    VL_ASSERT(sorted.size() == n_, "presorted order without every row");
    std::uint32_t* out = rows + f * n_;
    for (std::size_t i = 0; i < n_; ++i) out[i] = static_cast<std::uint32_t>(sorted[i]);
    listed_[f] = 1;
  });
}

std::span<const std::uint32_t> NodeOrder::rows(std::uint64_t f) const {
  auto range = tree->buffer_.range();
  const std::uint32_t* list = (in_twin ? range.scratch : range.rows).data() + f * tree->n_;
  if (begin == end || list[begin] == kConstantList) return {};
  return {list + begin, end - begin};
}

std::optional<std::pair<NodeOrder, NodeOrder>> NodeOrder::split(std::span<const std::uint64_t> node_rows,
                                                                std::span<const std::uint64_t> left,
                                                                std::span<const std::uint64_t> right) const {
  if (node_rows.size() != end - begin || left.size() + right.size() > node_rows.size()) return std::nullopt;
  std::uint8_t* side = tree->side_.data();
  for (std::uint64_t r : node_rows) side[r] = 0;
  for (std::uint64_t r : left) side[r] = 1;
  for (std::uint64_t r : right) side[r] = 2;
  // Each list's rows must be the node's and appear once.
  std::size_t marked_left = 0, marked_right = 0;
  for (std::uint64_t r : node_rows) {
    marked_left += side[r] == 1;
    marked_right += side[r] == 2;
  }
  if (marked_left != left.size() || marked_right != right.size()) return std::nullopt;
  auto range = tree->buffer_.range();
  const std::uint32_t* from = (in_twin ? range.scratch : range.rows).data();
  std::uint32_t* to = (in_twin ? range.rows : range.scratch).data();
  const std::size_t n = tree->n_;
  const std::size_t mid = begin + left.size();
  auto split_feature = [&](std::size_t f) {
    if (!tree->listed_[f]) return;
    const std::uint32_t* in = from + f * n;
    std::uint32_t* out = to + f * n;
    const auto sorted = rows(f);
    const double* column = tree->column(f).data();
    if (sorted.size() < 2 || column[sorted.front()] == column[sorted.back()]) {
      if (mid > begin) out[begin] = kConstantList;
      if (right.size() > 0) out[mid] = kConstantList;
      return;
    }
    // Without branches on the side, which is as good as random: every row is
    // stored at the left cursor and at the right one, and only its side's
    // cursor moves. The right side goes through a buffer of the task's, so a
    // left store past the left rows (at most at the first right slot, inside
    // the node's range) never meets a right row already placed.
    thread_local std::vector<std::uint32_t> right_rows;
    if (right_rows.size() < right.size() + 1) right_rows.resize(right.size() + 1);
    std::uint32_t* rr = right_rows.data();
    std::size_t l = begin, r = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t row = in[i];
      const std::uint8_t s = side[row];
      out[l] = row;
      rr[r] = row;
      l += s == 1;
      r += s == 2;
    }
    std::copy_n(rr, right.size(), out + mid);
  };
  const std::uint64_t nf = tree->dataset_.n_cols();
  if ((end - begin) * nf >= kParallelOrderWork)
    parallel::parallel_for(0, nf, split_feature);
  else
    for (std::size_t f = 0; f < nf; ++f) split_feature(f);
  NodeOrder l{tree, begin, mid, !in_twin};
  NodeOrder r{tree, mid, mid + right.size(), !in_twin};
  return std::pair{l, r};
}

}  // namespace venlora::core
