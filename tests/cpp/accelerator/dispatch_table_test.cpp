/*
 * Checks how accelerator operations are routed by the selected backend name, both the refusal
 * texts and the runs that reach a device. One list of small runnable operations is paired with a
 * hand-written table of expected texts, joined by operation. With no devices installed, each
 * operation is run under every kind of name and its message compared. With fake devices installed,
 * the same runs must equal the CPU result, add one call on the expected device and pass its
 * failure on. The dispatch probe resolves names itself, so its row is checked through route_for
 * and its runs separately.
 */
#include "fake_device.hpp"
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accelerator/routing/dispatch_table.hpp"
#include "accelerator/cpu/operations.hpp"
#include "accelerator/training/scalar_graph.hpp"
#include "accelerator/training/training.hpp"
#include "accelerator/routing/workload.hpp"

namespace va = venlora::accelerator;
using Op = va::AcceleratorOperation;

namespace {

// These three texts do not name the operation, so they are kept apart from the per-operation rows.
const std::string kCuda = "CUDA support is not available in this build";
const std::string kGpuAbsent = "failed to initialize the shared WebGPU device";
const std::string kDmlAbsent = "failed to initialize the DirectML device";

// Builds the selection by hand, so the name reaches the front end exactly as given, without
// aliases or "auto" being resolved first.
va::BackendSelection stored(const std::string& selected) { return {"auto", selected, {"cpu"}}; }

// Runs one front end on small valid inputs; the result flattened to numbers,
// so that runs on different columns can be compared.
using Runner = std::function<va::AccelResult<std::vector<double>>(const va::BackendSelection&)>;

// Widening float to double is exact, so comparing flattened results with EXPECT_EQ still compares
// the original float values.
template <class T>
std::vector<double> flat(const std::vector<T>& v) {
  return std::vector<double>(v.begin(), v.end());
}
// Nested rows need this overload: the template would try to turn a whole row into one double. For
// such an argument both match equally and the non-template is chosen.
std::vector<double> flat(const std::vector<std::vector<float>>& rows) {
  std::vector<double> out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Passes an error on unchanged, so tests can compare its message, and calls f just when there is a
// value.
template <class R, class F>
va::AccelResult<std::vector<double>> as_flat(R&& result, F&& f) {
  if (!result) return std::unexpected(result.error());
  return f(*result);
}

// Pairs an operation with a runner for it; the op is the key that finds its expected texts through
// texts_of.
struct Operation {
  Op op;
  Runner run;
};

// VectorDispatch has no entry here, as the probe takes a name instead of a selection. The lambdas
// capture by copy because they outlive this function's local vectors.
std::vector<Operation> operations() {
  // A 2 x 2 matrix with one entry per row: row 0 at column 1, row 1 at column 0. A softmax over
  // one entry is 1 whatever the logit, which matches the weights given to the softmax backward
  // case.
  const std::vector<std::uint32_t> indptr{0, 1, 2}, indices{1, 0};
  // An overloaded function cannot be passed by name to a template parameter, so this lambda lets
  // the overload be picked at the call.
  auto flat_of = [](const auto& v) { return flat(v); };
  return {
      {Op::Affine,
       [=](const va::BackendSelection& s) {
         const std::vector<double> means{1.0}, weights{2.0}, intercepts{0.5};
         return as_flat(va::run_affine_scores(s, {{3.0}}, means, weights, intercepts), flat_of);
       }},
      {Op::Dense,
       [=](const va::BackendSelection& s) {
         // Weights are laid out input by input, w[k * 3 + j], so the input {1, 1} gives 1 + 4, 2 +
         // 5 and 3 + 6.
         const std::vector<float> w{1, 2, 3, 4, 5, 6}, b{0, 0, 0};
         return as_flat(va::run_dense_layer(s, {{1.0f, 1.0f}}, w, b), flat_of);
       }},
      {Op::PairScoring,
       [=](const va::BackendSelection& s) {
         const std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs{{0, 1}};
         return as_flat(va::run_pair_sigmoid_scores(s, {{1.0f, 0.0f}, {0.0f, 1.0f}}, pairs), flat_of);
       }},
      {Op::PairwiseDistance,
       [=](const va::BackendSelection& s) {
         return as_flat(va::run_pairwise_squared_distances(s, {{0.0f, 0.0f}}, {{3.0f, 4.0f}}), flat_of);
       }},
      {Op::CsrDiffusion,
       [=](const va::BackendSelection& s) {
         const std::vector<float> w{2, 3}, v{10, 20};
         return as_flat(va::run_csr_diffusion(s, indptr, indices, w, 1, v), flat_of);
       }},
      {Op::CsrDiffusionBackward,
       [=](const va::BackendSelection& s) {
         const std::vector<float> w{2, 3}, v{10, 20}, g{1, 1};
         // Both returned vectors are joined, so a difference in either one fails the comparison
         // between backends.
         return as_flat(va::run_csr_diffusion_backward(s, indptr, indices, w, 1, v, g), [](const auto& pair) {
           auto out = flat(pair.first);
           out.insert(out.end(), pair.second.begin(), pair.second.end());
           return out;
         });
       }},
      {Op::CsrRowSoftmax,
       [=](const va::BackendSelection& s) {
         const std::vector<float> logits{0.5f, 1.5f};
         return as_flat(va::run_csr_row_softmax(s, indptr, logits), flat_of);
       }},
      {Op::CsrRowSoftmaxBackward,
       [=](const va::BackendSelection& s) {
         const std::vector<float> w{1.0f, 1.0f}, g{0.25f, 0.5f};
         return as_flat(va::run_csr_row_softmax_backward(s, indptr, w, g), flat_of);
       }},
      {Op::AdamW,
       [=](const va::BackendSelection& s) -> va::AccelResult<std::vector<double>> {
         // The step updates p, m and v in place. They are created inside the lambda so that each
         // run starts from the same state, and all three are returned for comparison.
         std::vector<float> p{1.0f, -1.0f}, m{0, 0}, v{0, 0};
         const std::vector<float> g{0.5f, -0.25f};
         VL_TRY(va::run_adamw_step(s, p, m, v, g, 1, 0.01f, 0.0f));
         auto out = flat(p);
         out.insert(out.end(), m.begin(), m.end());
         out.insert(out.end(), v.begin(), v.end());
         return out;
       }},
      {Op::LayerNorm,
       [=](const va::BackendSelection& s) {
         const std::vector<float> x{1, 2, 3, 4}, gamma{1, 1}, beta{0, 0};
         return as_flat(va::run_layer_norm(s, x, 2, 2, gamma, beta), flat_of);
       }},
      {Op::ScalarGraph,
       [=](const va::BackendSelection& s) {
         // Opcode 0 is a plain value and 3 a product, so node 2 is 3 * 4 = 12. Operands are node
         // indices and must be lower than the node's own.
         const std::vector<float> v{3, 4, 0};
         const std::vector<std::uint8_t> o{0, 0, 3};
         const std::vector<std::uint32_t> l{0, 0, 0}, r{0, 0, 1};
         return as_flat(va::run_scalar_graph(s, v, o, l, r), flat_of);
       }},
      {Op::ScalarGraphTraining,
       [=](const va::BackendSelection& s) -> va::AccelResult<std::vector<double>> {
         // Opcode 1 takes its value from a parameter: node 0 is 5, node 1 the constant 2, and the
         // loss at node 2 is 10. The gradient is 2, so the first moment becomes about 0.2 and the
         // parameter moves from 5 to about 4.9.
         const std::vector<float> v{5, 2, 0};
         const std::vector<std::uint8_t> o{1, 0, 3};
         const std::vector<std::uint32_t> l{0, 0, 0}, r{0, 0, 1}, ids{0, 0, 0};
         std::vector<float> p{5}, m{0}, sq{0};
         const float loss = VL_TRY(va::run_scalar_graph_train_step(s, v, o, l, r, ids, 2, p, m, sq, 1, 0.1f, 0.0f));
         return std::vector<double>{loss, p[0], m[0], sq[0]};
       }},
      {Op::TanhMlpTraining,
       [=](const va::BackendSelection& s) -> va::AccelResult<std::vector<double>> {
         std::vector<float> p{0.1f, 0.2f, 0.3f, 0.4f};
         const std::vector<float> y{1.0f};
         VL_TRY(va::run_tanh_mlp_training(s, {{1.0f}}, y, 1, 2, 0.1f, p));
         return flat(p);
       }},
  };
}

// The texts of one row: rocm and metal columns, the last column with {} for
// the name, and whether cuda takes the last column and directml the WebGPU
// entry.
struct RowTexts {
  Op op;
  std::string rocm, metal, other;
  // Left false, "cuda" expects the fixed kCuda text; true expects the last column's text with
  // "cuda" filled in.
  bool cuda_is_other = false;
  // Left true, a "directml" selection runs on the WebGPU device, so with no devices the WebGPU
  // text is expected for it.
  bool directml_is_webgpu = true;
};

// Replaces the first {} and needs the pattern to hold one, as the position found is not checked.
// "backend {} does" with "hip" becomes "backend hip does".
std::string fill(const std::string& pattern, const std::string& name) {
  auto at = pattern.find("{}");
  return pattern.substr(0, at) + name + pattern.substr(at + 2);
}

// The texts are written out instead of being read from the dispatch table, so a change there shows
// up as a mismatch. The trailing flags are cuda_is_other, then directml_is_webgpu.
// PairwiseDistance expects the same texts as Dense. The static vector keeps the references handed
// out by texts_of valid.
const std::vector<RowTexts>& row_texts() {
  static const std::vector<RowTexts> rows{
      {Op::VectorDispatch, "ROCm dispatch is not available in this build", "Metal dispatch is not available in this build",
       "backend {} is selectable but does not have a verified dispatch kernel yet", false, false},
      {Op::Affine, "ROCm affine scoring is not available in this build",
       "Metal affine scoring is not available in this build",
       "backend {} is selectable but does not have a verified affine scoring kernel yet", false, false},
      {Op::Dense, "ROCm dense layer scoring is not available in this build",
       "Metal dense layer scoring is not available in this build",
       "backend {} is selectable but does not have a verified dense layer kernel yet", false, false},
      {Op::PairScoring, "ROCm pair scoring is not available in this build",
       "Metal pair scoring is not available in this build",
       "backend {} is selectable but does not have a verified pair scoring kernel yet", false, false},
      {Op::PairwiseDistance, "ROCm dense layer scoring is not available in this build",
       "Metal dense layer scoring is not available in this build",
       "backend {} is selectable but does not have a verified dense layer kernel yet", false, false},
      {Op::CsrDiffusion, "backend rocm does not provide the CUDA LSTTN CSR diffusion kernel",
       "Metal CSR diffusion is not available in this build", "backend {} does not provide the CUDA LSTTN CSR diffusion kernel"},
      {Op::CsrDiffusionBackward, "backend rocm does not provide the CUDA LSTTN CSR diffusion backward kernel",
       "Metal CSR diffusion backward is not available in this build",
       "backend {} does not provide the CUDA LSTTN CSR diffusion backward kernel"},
      {Op::CsrRowSoftmax, "backend rocm does not provide the CUDA LSTTN CSR row-softmax kernel",
       "Metal CSR row softmax is not available in this build",
       "backend {} does not provide the CUDA LSTTN CSR row-softmax kernel"},
      {Op::CsrRowSoftmaxBackward, "backend rocm does not provide the CUDA LSTTN CSR row-softmax backward kernel",
       "Metal CSR row softmax backward is not available in this build",
       "backend {} does not provide the CUDA LSTTN CSR row-softmax backward kernel"},
      {Op::AdamW, "backend rocm does not provide the CUDA LSTTN AdamW kernel", "Metal AdamW is not available in this build",
       "backend {} does not provide the CUDA LSTTN AdamW kernel"},
      {Op::LayerNorm, "backend rocm does not provide the CUDA LSTTN layer-normalization kernel",
       "Metal layer normalization is not available in this build",
       "backend {} does not provide the CUDA LSTTN layer-normalization kernel"},
      {Op::ScalarGraph, "backend rocm does not provide a complete scalar-graph inference kernel",
       "Metal scalar-graph inference is not available in this build",
       "backend {} does not provide a complete scalar-graph inference kernel", true},
      {Op::ScalarGraphTraining, "backend rocm does not provide complete scalar-graph training",
       "Metal scalar-graph training is not available in this build",
       "backend {} does not provide complete scalar-graph training", true},
      {Op::TanhMlpTraining, "ROCm tanh-MLP training is not available in this build",
       "Metal tanh-MLP training is not available in this build",
       "backend {} does not provide an accelerated tanh-MLP training kernel"},
  };
  return rows;
}

// An operation added to operations() needs a row in row_texts() too; without one this throws and
// the test fails.
const RowTexts& texts_of(Op op) {
  for (const auto& r : row_texts())
    if (r.op == op) return r;
  throw std::logic_error("no row");
}

}  // namespace

TEST(DispatchTable, StoredSelectionsReachEveryMessageCell) {
  const venlora::testing::NoDevices no_devices;
  // Names that match no column, "auto" and differently cased ones included,
  // take the last column with the name as stored.
  const std::vector<std::string> others{"auto", "Cpu", "hip", "dml", "tpu"};
  for (const auto& operation : operations()) {
    const RowTexts& row = texts_of(operation.op);
    // An unexpected success becomes "<ran>", which matches no expected text, so it is reported as
    // a mismatch without reading an error that does not exist.
    auto message = [&](const std::string& selected) {
      auto r = operation.run(stored(selected));
      return r ? std::string("<ran>") : r.error().message;
    };
    const auto name = std::string(va::operation_name(operation.op));
    EXPECT_EQ(message("cuda"), row.cuda_is_other ? fill(row.other, "cuda") : kCuda) << name;
    EXPECT_EQ(message("rocm"), row.rocm) << name;
    EXPECT_EQ(message("metal"), row.metal) << name;
    for (const auto& other : others) EXPECT_EQ(message(other), fill(row.other, other)) << name << " " << other;
    EXPECT_EQ(message("webgpu"), kGpuAbsent) << name;
    EXPECT_EQ(message("directml"), row.directml_is_webgpu ? kGpuAbsent : kDmlAbsent) << name;
    // The same inputs must succeed on the CPU, which shows that the refusals above come from the
    // selected name and not from the data.
    EXPECT_TRUE(operation.run(stored("cpu")).has_value()) << name;
  }
  // The probe resolves its name, so its row is read from the table.
  const RowTexts& probe = texts_of(Op::VectorDispatch);
  EXPECT_EQ(va::route_for(Op::VectorDispatch, "metal").message, probe.metal);
  EXPECT_EQ(va::route_for(Op::VectorDispatch, "rocm").message, probe.rocm);
  EXPECT_EQ(va::route_for(Op::VectorDispatch, "cuda").message, kCuda);
  // route_for does not resolve aliases: "hip" falls to the last column under its own name.
  EXPECT_EQ(va::route_for(Op::VectorDispatch, "hip").message, fill(probe.other, "hip"));
  EXPECT_EQ(va::route_for(Op::VectorDispatch, "directml").kind, va::RouteKind::DirectMl);
  EXPECT_EQ(va::route_for(Op::VectorDispatch, "cpu").kind, va::RouteKind::Cpu);
}

// A second guard on the wording: a slip copied into both the table and row_texts() would still
// change the size. "Metal AdamW" is 11 bytes and " is not available in this build" 31, which makes
// 42.
TEST(DispatchTable, MetalMessagesHaveTheirFixedByteLengths) {
  const std::pair<Op, std::size_t> lengths[] = {
      {Op::VectorDispatch, 45}, {Op::Affine, 51},      {Op::Dense, 56},           {Op::PairScoring, 49},
      {Op::PairwiseDistance, 56}, {Op::CsrDiffusion, 50}, {Op::CsrDiffusionBackward, 59}, {Op::CsrRowSoftmax, 52},
      {Op::CsrRowSoftmaxBackward, 61}, {Op::AdamW, 42}, {Op::LayerNorm, 56},     {Op::ScalarGraph, 59},
      {Op::ScalarGraphTraining, 58}, {Op::TanhMlpTraining, 54}};
  for (const auto& [op, length] : lengths) {
    const auto route = va::route_for(op, "metal");
    EXPECT_EQ(route.message.size(), length) << va::operation_name(op);
    EXPECT_EQ(route.message, texts_of(op).metal);
  }
}

// Node 2 names itself as its right operand, and an equal index is already refused. Had the backend
// been looked at first, the Metal text would come back instead.
TEST(DispatchTable, InvalidInputsAreReportedBeforeTheMetalBranch) {
  const std::vector<float> v{3, 4, 0};
  const std::vector<std::uint8_t> o{0, 0, 3};
  const std::vector<std::uint32_t> l{0, 0, 0}, bad_right{0, 0, 2};
  EXPECT_EQ(va::run_scalar_graph(stored("metal"), v, o, l, bad_right).error().message,
            "scalar graph binary dependency must precede its output");
}

TEST(DeviceColumns, EntriesRunForTheirColumnsWithoutFallback) {
  venlora::testing::FakeDevice webgpu;
  // The test keeps its own handle on the state shared with the fake device, so it can read the
  // call count and switch failure on while the device is installed.
  auto dml_state = std::make_shared<venlora::testing::FakeDeviceState>();
  va::ScopedDeviceBackend directml{venlora::testing::make_fake_device(dml_state, "directml")};
  EXPECT_EQ(va::available_backends(), (std::vector<std::string>{"cpu", "webgpu", "directml"}));

  auto calls = [](const venlora::testing::FakeDeviceState& s) { return s.total_calls(); };
  for (const auto& operation : operations()) {
    const auto name = std::string(va::operation_name(operation.op));
    const auto expected = operation.run(stored("cpu"));
    ASSERT_TRUE(expected.has_value()) << name;
    for (const std::string column : {"webgpu", "directml"}) {
      // Picks the fake that should do the work. Under "directml", Affine counts on the DirectML
      // fake but AdamW on the WebGPU one.
      const bool on_webgpu = column == "webgpu" || texts_of(operation.op).directml_is_webgpu;
      auto& state = on_webgpu ? *webgpu.state : *dml_state;
      const int before = calls(state);
      auto got = operation.run(stored(column));
      ASSERT_TRUE(got.has_value()) << name << " " << column << " " << got.error().message;
      EXPECT_EQ(*got, *expected) << name << " " << column;
      // Equal numbers alone could also come from a CPU run; one more call on this device shows
      // where the work was done.
      EXPECT_EQ(calls(state), before + 1) << name << " " << column;
      // A failing device is reported as it is; nothing reruns on the CPU.
      state.fail = true;
      auto failed = operation.run(stored(column));
      // Cleared right after the run, since the next column or operation may use the same state and
      // must succeed first.
      state.fail = false;
      ASSERT_FALSE(failed.has_value()) << name << " " << column;
      EXPECT_EQ(failed.error().message, "fake device lost") << name << " " << column;
    }
  }
  // Unlike a stored selection, the probe resolves the alias "dml" to "directml". A requested
  // length of 0 is raised to 1.
  auto report = va::run_dispatch_probe(std::string_view("dml"), 0);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->selected, "directml");
  EXPECT_EQ(report->len, 1u);
  EXPECT_TRUE(report->accelerated);
  // With no name given and both devices present, the probe goes to WebGPU: just that fake is set
  // to fail, and its error comes back.
  webgpu.state->fail = true;
  EXPECT_EQ(va::run_dispatch_probe(std::nullopt, 16).error().message, "fake device lost");
}

// An installed DirectML device is left out of the list while WebGPU is absent.
TEST(DeviceColumns, DirectMlIsNotOfferedWithoutWebGpu) {
  const venlora::testing::NoDevices no_devices;
  auto state = std::make_shared<venlora::testing::FakeDeviceState>();
  va::ScopedDeviceBackend directml{venlora::testing::make_fake_device(state, "directml")};
  EXPECT_EQ(va::available_backends(), std::vector<std::string>{"cpu"});
}
