#include "geo_st/transformer/tape/tape.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// A reader's hold on the guard for the length of one read.
struct ReadHold {
  std::int64_t& guard;
  explicit ReadHold(std::int64_t& g) : guard(g) {
    VL_ASSERT(guard >= 0, "activation tape is mutably borrowed");
    ++guard;
  }
  ~ReadHold() { --guard; }
};

// Storage kept from the last tape and the last sweep of this thread, up to
// kSpareBytes each, so that consecutive passes reuse their pages.
constexpr std::size_t kSpareBytes = std::size_t{64} << 20;
thread_local TapeNodes spare_nodes;
thread_local FusedDenseTables spare_tables;
thread_local std::vector<double> spare_adjoints;

// Asks for transparent huge pages over the whole 2 MiB extents of a buffer:
// a pass fills hundreds of megabytes once, and faulting them in 4 KiB pages
// costs as much as the pass. Only the paging changes, never a value.
void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1), end = (start + bytes) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

ActivationTape::~ActivationTape() {
  // Only the pages a pass touched are resident, so that is what the bound
  // is on; the reservation itself is address space.
  const std::size_t bytes = nodes_.size() * sizeof(TapeNode);
  if (bytes <= kSpareBytes && nodes_.capacity() > spare_nodes.capacity()) {
    nodes_.clear();
    spare_nodes = std::move(nodes_);
  }
  if (fused_.reserved_bytes() <= kSpareBytes && fused_.rows.capacity() > spare_tables.rows.capacity()) {
    fused_.clear();
    spare_tables = std::move(fused_);
  }
}

void ActivationTape::reserve(std::size_t nodes) {
  if (fused_.rows.empty() && fused_.rows.capacity() == 0 && spare_tables.rows.capacity() > 0) {
    fused_ = std::move(spare_tables);
    spare_tables = {};
  }
  if (nodes_.empty() && nodes_.capacity() < nodes && spare_nodes.capacity() >= nodes) {
    nodes_ = std::move(spare_nodes);
    spare_nodes = {};
  }
  if (nodes_.capacity() < nodes) {
    nodes_.reserve(nodes);
    advise_huge_pages(nodes_.data(), nodes_.capacity() * sizeof(TapeNode));
  }
}

NodeId ActivationTape::constant(double value) { return push(TapeOp::Constant, 0, 0, value); }

NodeId ActivationTape::parameter(std::uint64_t index, double value) {
  VL_ASSERT(index <= std::numeric_limits<std::uint32_t>::max(), "parameter index exceeds u32");
  const NodeId id = push(TapeOp::Parameter, static_cast<std::uint32_t>(index), 0, value);
  ++parameter_nodes_;
  return id;
}

NodeList ActivationTape::parameters(std::span<const double> values) {
  VL_ASSERT(guard_ == 0, "activation tape is already borrowed");
  const std::size_t first = nodes_.size();
  VL_ASSERT(values.size() <= std::numeric_limits<std::uint32_t>::max() &&
                values.size() < std::numeric_limits<std::uint32_t>::max() - first,
            "activation tape exceeds u32 node indices");
  const std::size_t n = values.size();
  NodeList ids(n);
  nodes_.resize(first + n);
  TapeNode* out = nodes_.data() + first;
  NodeId* id = ids.data();
  const double* v = values.data();
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = TapeNode{TapeOp::Parameter, static_cast<std::uint32_t>(i), 0, v[i]};
    id[i] = static_cast<NodeId>(first + i);
  }
  parameter_run_first_ = first;
  parameter_run_count_ = values.size();
  parameter_nodes_ += values.size();
  return ids;
}

void ActivationTape::push_run(TapeOp kind, std::uint32_t first, std::uint32_t second, const double* values,
                              std::size_t n, NodeList& ids) {
  VL_ASSERT(guard_ == 0, "activation tape is already borrowed");
  const std::size_t start = nodes_.size();
  VL_ASSERT(n <= std::numeric_limits<std::uint32_t>::max() - start, "activation tape exceeds u32 node indices");
  nodes_.resize(start + n);
  TapeNode* to = nodes_.data() + start;
  const std::size_t held = ids.size();
  ids.resize(held + n);
  NodeId* id = ids.data() + held;
  for (std::size_t j = 0; j < n; ++j) {
    to[j] = TapeNode{kind, first, static_cast<std::uint32_t>(second + j), values[j]};
    id[j] = static_cast<NodeId>(start + j);
  }
}

NodeId ActivationTape::dot(std::span<const NodeId> left, std::span<const NodeId> right) {
  NodeId s = constant(0.0);
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) s = add(s, mul(left[i], right[i]));
  return s;
}

double ActivationTape::value(std::size_t index) const {
  ReadHold hold(guard_);
  VL_ASSERT(index < nodes_.size(), "activation tape value index out of range");
  return nodes_[index].value;
}

std::vector<double> ActivationTape::backward(std::size_t output, std::uint64_t parameter_count) const {
  ReadHold hold(guard_);
  VL_ASSERT(output < nodes_.size(), "activation tape output index out of range");
  std::vector<double> adjoint = std::move(spare_adjoints);
  spare_adjoints = {};
  if (adjoint.capacity() < nodes_.size()) {
    adjoint = {};
    adjoint.reserve(nodes_.size());
    advise_huge_pages(adjoint.data(), adjoint.capacity() * sizeof(double));
  }
  adjoint.assign(nodes_.size(), 0.0);
  adjoint[output] = 1.0;
  // The run of parameter nodes is swept as one loop over its adjoints; when
  // it is every parameter node and entry, each entry is 0 + its adjoint.
  const std::size_t run_first = parameter_run_first_, run_count = parameter_run_count_;
  const bool run_swept = run_count > 0 && run_count <= parameter_count;
  const bool run_only = run_swept && run_count == parameter_count && parameter_nodes_ == run_count;
  std::vector<double> gradient;
  if (!run_only) gradient.assign(parameter_count, 0.0);
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    if (run_swept && i == run_first + run_count - 1) {
      const double* from = adjoint.data() + run_first;
      if (run_only) {
        gradient.assign(from, from + run_count);
        for (double& x : gradient) x = 0.0 + x;
      } else {
        double* to = gradient.data();
        for (std::size_t p = 0; p < run_count; ++p) to[p] += from[p];
      }
      i = run_first;
      continue;
    }
    const TapeNode& n = nodes_[i];
    const double g = adjoint[i];
    switch (n.kind) {
      case TapeOp::Constant:
      case TapeOp::Detach: break;
      case TapeOp::Parameter:
        VL_ASSERT(n.first < parameter_count, "activation tape parameter index out of range");
        gradient[n.first] += g;
        break;
      case TapeOp::Add:
        adjoint[n.first] += g;
        adjoint[n.second] += g;
        break;
      case TapeOp::Mul:
        adjoint[n.first] += nodes_[n.second].value * g;
        adjoint[n.second] += nodes_[n.first].value * g;
        break;
      case TapeOp::Div: {
        const double d = tape_floored(nodes_[n.second].value);
        adjoint[n.first] += g / d;
        adjoint[n.second] -= g * nodes_[n.first].value / (d * d);
        break;
      }
      case TapeOp::Tanh: adjoint[n.first] += g * (1.0 - n.value * n.value); break;
      case TapeOp::Exp: adjoint[n.first] += g * n.value; break;
      case TapeOp::Sqrt: adjoint[n.first] += g / (2.0 * tape_floored(n.value)); break;
      case TapeOp::Sin: adjoint[n.first] += g * std::cos(nodes_[n.first].value); break;
      case TapeOp::Sigmoid: adjoint[n.first] += g * n.value * (1.0 - n.value); break;
      case TapeOp::Max:
        if (nodes_[n.first].value >= nodes_[n.second].value) adjoint[n.first] += g;
        else adjoint[n.second] += g;
        break;
      case TapeOp::FusedDense:
        // The group's outputs are consecutive and used only after the last
        // of them, so all their adjoints are complete here.
        i = replay_fused_group(n.first, adjoint);
        break;
      case TapeOp::FusedAttention: i = replay_fused_attention(n.first, adjoint); break;
      case TapeOp::FusedTokenHead: i = replay_fused_token_head(n.first, adjoint); break;
      case TapeOp::FusedEmbedding: i = replay_fused_embedding(n.first, adjoint); break;
      case TapeOp::FusedGate: i = replay_fused_gate(n.first, adjoint); break;
      case TapeOp::FusedRowSum: i = replay_fused_row_sum(n.first, adjoint); break;
    }
  }
  if (gradient.size() < parameter_count) gradient.resize(parameter_count, 0.0);
  if (adjoint.capacity() * sizeof(double) <= kSpareBytes) spare_adjoints = std::move(adjoint);
  return gradient;
}

ScalarGraphExport ActivationTape::export_scalar_graph() const {
  ReadHold hold(guard_);
  const std::size_t n = nodes_.size();
  ScalarGraphExport e;
  e.values.reserve(n);
  e.opcodes.reserve(n);
  e.left.reserve(n);
  e.right.reserve(n);
  e.parameter_slots.reserve(n);
  std::vector<std::uint32_t> index(n);
  GraphWriter w{e, index};
  // Fused nodes are written as the plain nodes they stand for, so the
  // export is the same graph whatever the recording mode.
  for (std::size_t i = 0; i < n; ++i) {
    const TapeNode& node = nodes_[i];
    if (node.kind == TapeOp::FusedDense) {
      export_fused_dense(w, node);
      index[i] = static_cast<std::uint32_t>(e.values.size() - 1);
      continue;
    }
    if (node.kind == TapeOp::FusedAttention) {
      if (node.second == 0) export_fused_attention(w, node.first);
      continue;
    }
    if (node.kind == TapeOp::FusedTokenHead) {
      if (node.second == 0) export_fused_token_head(w, node.first);
      continue;
    }
    if (node.kind == TapeOp::FusedEmbedding) {
      if (node.second == 0) export_fused_embedding(w, node.first);
      continue;
    }
    if (node.kind == TapeOp::FusedGate) {
      if (node.second == 0) export_fused_gate(w, node.first);
      continue;
    }
    if (node.kind == TapeOp::FusedRowSum) {
      if (node.second == 0) export_fused_row_sum(w, node.first);
      continue;
    }
    const bool leaf = node.kind == TapeOp::Constant || node.kind == TapeOp::Parameter;
    const bool binary = node.kind == TapeOp::Add || node.kind == TapeOp::Mul || node.kind == TapeOp::Div ||
                        node.kind == TapeOp::Max;
    index[i] = w.emit(node.kind, leaf ? 0 : index[node.first], binary ? index[node.second] : 0, node.value,
                      node.kind == TapeOp::Parameter ? node.first : 0xFFFFFFFFu);
  }
  return e;
}

}  // namespace venlora::geo_st
