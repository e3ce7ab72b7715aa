#pragma once
// The tape's node record and the types its callers share: node ids, lists
// of them, and the flat arrays of an exported scalar graph.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace venlora::geo_st {

// The numbers are the opcodes of the exported scalar graph.
enum class TapeOp : std::uint8_t {
  Constant = 0,
  Parameter = 1,
  Add = 2,
  Mul = 3,
  Div = 4,
  Tanh = 5,
  Exp = 6,
  Sqrt = 7,
  Sin = 8,
  Sigmoid = 9,
  Max = 10,
  Detach = 11,
  // A dense layer's output in a value-recording tape; the export writes the
  // multiply-add chain it stands for, so no exported graph holds it.
  FusedDense = 12,
  // One output of a fused attention query, likewise never exported.
  FusedAttention = 13,
  // One output of a fused encoder-layer attention head, likewise.
  FusedTokenHead = 14,
  // One unit of a fused input-embedding cell, likewise.
  FusedEmbedding = 15,
  // One unit of a fused gated causal cell, likewise.
  FusedGate = 16,
  // One output of a fused weighted sum of rows, likewise.
  FusedRowSum = 17,
};

using NodeId = std::uint32_t;
using NodeList = std::vector<NodeId>;
// A row put through a dense layer once, whose outputs several consumers copy.
using SharedDenseRow = std::uint32_t;

struct TapeNode {
  TapeOp kind;
  // Operand a (the parameter index of a Parameter node) and operand b.
  std::uint32_t first;
  std::uint32_t second;
  double value;
};

// Node storage whose resize leaves new nodes unwritten: a run appended in
// one piece is written once, not cleared first.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TapeNodes = std::vector<TapeNode, UnclearedAllocator<TapeNode>>;

// The export's flat arrays, one entry per node in node order.
struct ScalarGraphExport {
  std::vector<float> values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
  std::vector<std::uint32_t> parameter_slots;
};

// Node i of the key-value memory of a linear attention: the key sum, the
// D x D key-value products and the number of keys.
struct LinearAttentionState {
  NodeList key_sum;
  std::vector<NodeList> key_value;
  std::uint64_t key_count = 0;
};

// Divisors and radicands are raised to this floor, forward and backward.
inline constexpr double kTapeFloor = 1e-12;

}  // namespace venlora::geo_st
