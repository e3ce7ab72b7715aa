/*
 * Turns an operation and a selected backend name into a route: run on the CPU, use a device entry,
 * or fail with a finished message. One constant table holds the decisions, and route_for reads a
 * single cell of it, following at most one redirect to the row's last cell. The resulting Route
 * goes to run_device_route, which looks up the device entry or returns the message as an error.
 * There is no mutable state, so calls need no order.
 */
#include "accelerator/routing/dispatch_table.hpp"

#include <array>

#include <fmt/format.h>

namespace venlora::accelerator {

namespace {

// A cell: what runs, or the text to fail with. In a text, {} stands for the
// selected name; kOther sends the column to the row's last cell.
enum class Act : std::uint8_t { Cpu, WebGpu, DirectMl, Cuda, Text, Other };

// Only a Text cell carries a pattern. The view points at a string literal, which lives as long as
// the program, so the constexpr table can hold it without owning it.
struct Cell {
  Act act;
  std::string_view text = {};
};

// Columns: "webgpu", "directml", "cuda", "rocm", "metal", any other name.
struct Row {
  AcceleratorOperation op;
  Cell webgpu, directml, cuda, rocm, metal, other;
};

using Op = AcceleratorOperation;
// In the rows from CsrDiffusion on, this cell also fills the directml column, so a "directml"
// selection for those operations is served by the "webgpu" entry.
constexpr Cell kGpu{Act::WebGpu};
constexpr Cell kDml{Act::DirectMl};
constexpr Cell kCuda{Act::Cuda};
// With this in a row's cuda or rocm column, the name gets the generic text: "cuda" for ScalarGraph
// yields "backend cuda does not provide a complete scalar-graph inference kernel".
constexpr Cell kOther{Act::Other};
constexpr Cell text(std::string_view t) { return {Act::Text, t}; }

// Pairwise distances run through the dense row; their row repeats it so that
// the table covers every operation.
constexpr std::array<Row, kAcceleratorOperationCount> kTable{{
    {Op::VectorDispatch, kGpu, kDml, kCuda, text("ROCm dispatch is not available in this build"),
     text("Metal dispatch is not available in this build"),
     text("backend {} is selectable but does not have a verified dispatch kernel yet")},
    {Op::Affine, kGpu, kDml, kCuda, text("ROCm affine scoring is not available in this build"),
     text("Metal affine scoring is not available in this build"),
     text("backend {} is selectable but does not have a verified affine scoring kernel yet")},
    {Op::Dense, kGpu, kDml, kCuda, text("ROCm dense layer scoring is not available in this build"),
     text("Metal dense layer scoring is not available in this build"),
     text("backend {} is selectable but does not have a verified dense layer kernel yet")},
    {Op::PairScoring, kGpu, kDml, kCuda, text("ROCm pair scoring is not available in this build"),
     text("Metal pair scoring is not available in this build"),
     text("backend {} is selectable but does not have a verified pair scoring kernel yet")},
    {Op::PairwiseDistance, kGpu, kDml, kCuda, text("ROCm dense layer scoring is not available in this build"),
     text("Metal dense layer scoring is not available in this build"),
     text("backend {} is selectable but does not have a verified dense layer kernel yet")},
    {Op::CsrDiffusion, kGpu, kGpu, kCuda, kOther, text("Metal CSR diffusion is not available in this build"),
     text("backend {} does not provide the CUDA LSTTN CSR diffusion kernel")},
    {Op::CsrDiffusionBackward, kGpu, kGpu, kCuda, kOther,
     text("Metal CSR diffusion backward is not available in this build"),
     text("backend {} does not provide the CUDA LSTTN CSR diffusion backward kernel")},
    {Op::CsrRowSoftmax, kGpu, kGpu, kCuda, kOther, text("Metal CSR row softmax is not available in this build"),
     text("backend {} does not provide the CUDA LSTTN CSR row-softmax kernel")},
    {Op::CsrRowSoftmaxBackward, kGpu, kGpu, kCuda, kOther,
     text("Metal CSR row softmax backward is not available in this build"),
     text("backend {} does not provide the CUDA LSTTN CSR row-softmax backward kernel")},
    {Op::AdamW, kGpu, kGpu, kCuda, kOther, text("Metal AdamW is not available in this build"),
     text("backend {} does not provide the CUDA LSTTN AdamW kernel")},
    {Op::LayerNorm, kGpu, kGpu, kCuda, kOther, text("Metal layer normalization is not available in this build"),
     text("backend {} does not provide the CUDA LSTTN layer-normalization kernel")},
    {Op::ScalarGraph, kGpu, kGpu, kOther, kOther, text("Metal scalar-graph inference is not available in this build"),
     text("backend {} does not provide a complete scalar-graph inference kernel")},
    {Op::ScalarGraphTraining, kGpu, kGpu, kOther, kOther,
     text("Metal scalar-graph training is not available in this build"),
     text("backend {} does not provide complete scalar-graph training")},
    {Op::TanhMlpTraining, kGpu, kGpu, kCuda, text("ROCm tanh-MLP training is not available in this build"),
     text("Metal tanh-MLP training is not available in this build"),
     text("backend {} does not provide an accelerated tanh-MLP training kernel")},
}};

// The pattern is known only at run time, so fmt checks it here and throws on a malformed one; a
// literal brace in a table text must be doubled. A text without {} comes out unchanged, since fmt
// ignores the spare argument.
std::string fill(std::string_view pattern, std::string_view selected) {
  return fmt::format(fmt::runtime(pattern), selected);
}

}  // namespace

Route route_for(AcceleratorOperation op, std::string_view selected) {
  // Answered before the table is read, which is why the rows have no CPU column.
  if (selected == "cpu") return {RouteKind::Cpu, {}};
  // Rows are found by position, so they must stand in enumerator order; a row inserted elsewhere
  // would shift the answers of those after it.
  const Row& row = kTable[static_cast<std::size_t>(op)];
  // Starting from the last cell gives unknown names, including an empty one or "WebGPU" in another
  // case, the row's generic text.
  const Cell* cell = &row.other;
  if (selected == "webgpu") cell = &row.webgpu;
  else if (selected == "directml") cell = &row.directml;
  else if (selected == "cuda") cell = &row.cuda;
  else if (selected == "rocm") cell = &row.rocm;
  else if (selected == "metal") cell = &row.metal;
  // The redirect is followed once, so a row's last cell must be a Text cell; another Other there
  // would end in an empty message.
  if (cell->act == Act::Other) cell = &row.other;
  switch (cell->act) {
    case Act::Cpu: return {RouteKind::Cpu, {}};
    case Act::WebGpu: return {RouteKind::WebGpu, {}};
    case Act::DirectMl: return {RouteKind::DirectMl, {}};
    // CUDA cells share one message whatever the operation, and the route never reaches a device
    // lookup.
    case Act::Cuda: return {RouteKind::Message, std::string(kCudaUnavailableMessage)};
    case Act::Text:
    case Act::Other: break;
  }
  // The text is copied into the Route here, so the caller may let go of `selected` afterwards.
  return {RouteKind::Message, fill(cell->text, selected)};
}

}  // namespace venlora::accelerator
