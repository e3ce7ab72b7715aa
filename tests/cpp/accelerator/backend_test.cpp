/*
 * Pins down how backend names are parsed, how a backend is selected and what the run operations
 * return, down to the exact error texts. Some tests first set up which devices exist, through a
 * scoped object that has to stay alive for the calls after it. Selections come from the selection
 * functions, or are built by hand to reach a backend's message directly. Most inputs are small
 * enough to work out the expected numbers in the head.
 */
#include "fake_device.hpp"
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/device_registry.hpp"
#include "accelerator/cpu/operations.hpp"

namespace va = venlora::accelerator;
using va::AcceleratorOperation;

namespace {

// Follows the rejected name in the unknown-name messages, so a new backend spelling changes the
// text in one place.
const std::string kUnknownTail = "; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu";

}  // namespace

// Covers mixed letter case and the aliases: DML and DirectML lead to one backend, Hip and rocm to
// another.
TEST(BackendNames, ParseAcceptsEverySpellingCaseInsensitively) {
  struct Case {
    const char* text;
    va::ComputeBackend value;
  };
  const Case cases[] = {{"auto", va::ComputeBackend::Auto},   {"AuTo", va::ComputeBackend::Auto},
                        {"CPU", va::ComputeBackend::Cpu},     {"cuda", va::ComputeBackend::Cuda},
                        {"DML", va::ComputeBackend::DirectMl}, {"DirectML", va::ComputeBackend::DirectMl},
                        {"Hip", va::ComputeBackend::Rocm},    {"rocm", va::ComputeBackend::Rocm},
                        {"METAL", va::ComputeBackend::Metal}, {"WebGPU", va::ComputeBackend::WebGpu}};
  for (const auto& c : cases) {
    auto parsed = va::parse_compute_backend(std::string_view(c.text));
    // Stops the test on failure, since the next line dereferences the result and that is undefined
    // when it holds an error.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
  // An absent name means auto, unlike an empty one, which the next test expects to be refused.
  EXPECT_EQ(*va::parse_compute_backend(std::nullopt), va::ComputeBackend::Auto);
}

TEST(BackendNames, UnknownNamesRepeatTheLowerCasedText) {
  // The double space is the message's own followed by the one in the input, so names are not
  // trimmed before the lookup.
  EXPECT_EQ(va::parse_compute_backend(std::string_view(" cpu")).error().message, "unknown compute backend  cpu" + kUnknownTail);
  EXPECT_EQ(va::parse_compute_backend(std::string_view("")).error().message, "unknown compute backend " + kUnknownTail);
  EXPECT_EQ(va::parse_compute_backend(std::string_view("OpenCL")).error().message,
            "unknown compute backend opencl" + kUnknownTail);
  // debug() puts the message in double quotes and escapes it, so an inner quote gains a backslash
  // and a line break becomes a backslash and an n.
  EXPECT_EQ(va::AcceleratorError{"x"}.debug(), "InvalidArgument(\"x\")");
  EXPECT_EQ(va::AcceleratorError{"say \"hi\"\n"}.debug(), R"(InvalidArgument("say \"hi\"\n"))");
}

TEST(BackendSelection, CpuOnlyProcess) {
  const venlora::testing::NoDevices no_devices;
  EXPECT_EQ(va::available_backends(), std::vector<std::string>{"cpu"});
  auto sel = va::resolve_backend(std::nullopt);
  ASSERT_TRUE(sel);
  // requested keeps what was asked for and selected what it came to; the two differ only for auto.
  EXPECT_EQ(sel->requested, "auto");
  EXPECT_EQ(sel->selected, "cpu");
  EXPECT_EQ(sel->available, std::vector<std::string>{"cpu"});
  // requested holds the canonical lower-case name, not the spelling the caller typed.
  auto cpu = va::resolve_backend(std::string_view("Cpu"));
  EXPECT_EQ(cpu->requested, "cpu");
  EXPECT_EQ(cpu->selected, "cpu");
  EXPECT_EQ(va::default_backend_selection(), *sel);

  // Recognised but not built: the message lists what is available.
  for (const char* name : {"cuda", "hip", "metal", "webgpu", "DML"}) {
    // Some names in the list are aliases or in capitals while the message uses the canonical name,
    // so the expected text is built through the parser.
    auto canonical = std::string(va::canonical_backend_name(*va::parse_compute_backend(std::string_view(name))));
    auto err = va::resolve_backend(std::string_view(name));
    ASSERT_FALSE(err) << name;
    EXPECT_EQ(err.error().message,
              "requested compute backend " + canonical + " is not available in this build; available backends: cpu");
  }
}

TEST(BackendSelection, OperationSets) {
  const venlora::testing::NoDevices no_devices;
  const AcceleratorOperation ops[] = {AcceleratorOperation::Dense, AcceleratorOperation::CsrDiffusion};
  auto sel = va::select_backend_for_operations(std::string_view("AUTO"), ops);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->requested, "auto");
  EXPECT_EQ(sel->selected, "cpu");
  // An empty set of operations asks nothing extra of the backend, so the result equals a plain
  // resolve_backend.
  auto empty = va::select_backend_for_operations(std::string_view("cpu"), {});
  EXPECT_EQ(*empty, *va::resolve_backend(std::string_view("cpu")));
  auto bad = va::select_backend_for_operations(std::string_view("metal"), ops);
  EXPECT_EQ(bad.error().message,
            "requested compute backend metal is not available in this build; available backends: cpu");
  auto one = va::select_backend_for_operation(std::string_view("cpu"), AcceleratorOperation::CsrRowSoftmax);
  EXPECT_EQ(one->selected, "cpu");
  EXPECT_EQ(va::operation_name(AcceleratorOperation::TanhMlpTraining), "tanh_mlp_training");
  // Stricter than the parser: case matters and auto does not count as a backend, though the alias
  // dml does.
  EXPECT_TRUE(va::is_known_backend_name("dml"));
  EXPECT_FALSE(va::is_known_backend_name("auto"));
  EXPECT_FALSE(va::is_known_backend_name("CPU"));
}

// An available device wins over cpu when the choice is auto, yet cpu stays first in the list. The
// device also appears in the list that ends an error message.
TEST(BackendSelection, RegisteredDeviceIsChosenByAutoAndListedAfterCpu) {
  va::ScopedDeviceBackend fake(venlora::testing::bare_device("webgpu", true));
  // The parentheses around the vector keep the macro from splitting its arguments at the comma
  // inside the braces.
  EXPECT_EQ(va::available_backends(), (std::vector<std::string>{"cpu", "webgpu"}));
  auto sel = va::resolve_backend(std::nullopt);
  EXPECT_EQ(sel->selected, "webgpu");
  auto explicit_sel = va::resolve_backend(std::string_view("WEBGPU"));
  EXPECT_EQ(explicit_sel->requested, "webgpu");
  EXPECT_EQ(va::resolve_backend(std::string_view("directml")).error().message,
            "requested compute backend directml is not available in this build; available backends: cpu, webgpu");
}

TEST(BackendSelection, UnavailableDeviceIsNotListed) {
  // Registered but reporting itself unavailable: registration alone does not put a backend in the
  // list.
  va::ScopedDeviceBackend fake(venlora::testing::bare_device("webgpu", false));
  EXPECT_EQ(va::available_backends(), std::vector<std::string>{"cpu"});
}

TEST(DenseLayer, ChecksInOrderAndCpuKernel) {
  auto cpu = va::default_backend_selection();
  std::vector<float> w6 = {1, 2, 3, 4, 5, 6};
  std::vector<float> b3 = {0, 0, 0};
  auto out = va::run_dense_layer(cpu, {{1, 1}}, w6, b3);
  ASSERT_TRUE(out);
  // Weights lie row by row per input, three outputs to a row: 1 + 4, 2 + 5 and 3 + 6. Read row by
  // row per output they would give 3, 7 and 11.
  EXPECT_EQ(*out, (std::vector<std::vector<float>>{{5, 7, 9}}));
  EXPECT_EQ(va::run_dense_layer(cpu, {}, w6, b3).error().message, "dense layer features cannot be empty");
  // One row without values gets a different message from no rows at all.
  EXPECT_EQ(va::run_dense_layer(cpu, {{}}, w6, b3).error().message, "dense layer features and biases must be non-empty");
  // Breaks two rules at once, with five weights instead of six and a NaN. The expected message
  // shows that the length is checked before the values.
  std::vector<float> w5 = {1, 2, 3, 4, NAN};
  EXPECT_EQ(va::run_dense_layer(cpu, {{1, 1}}, w5, b3).error().message,
            "dense layer weights length must equal input width times output width");
  EXPECT_EQ(va::run_dense_layer(cpu, {{1, 1}, {1}}, w6, b3).error().message,
            "dense layer inputs must be finite and rectangular");
}

// These selections go to run_dense_layer without passing resolve_backend. The match on selected is
// exact: CPU in capitals and an unresolved auto get the generic message, although cpu has a
// kernel.
TEST(DenseLayer, StoredSelectionsOfUnbuiltBackendsFailWithTheirMessages) {
  const venlora::testing::NoDevices no_devices;
  std::vector<float> w = {1};
  std::vector<float> b = {0};
  struct Case {
    const char* selected;
    const char* message;
  };
  const Case cases[] = {
      {"metal", "Metal dense layer scoring is not available in this build"},
      {"rocm", "ROCm dense layer scoring is not available in this build"},
      {"cuda", "CUDA support is not available in this build"},
      {"webgpu", "failed to initialize the shared WebGPU device"},
      {"auto", "backend auto is selectable but does not have a verified dense layer kernel yet"},
      {"CPU", "backend CPU is selectable but does not have a verified dense layer kernel yet"},
  };
  for (const auto& c : cases) {
    va::BackendSelection sel{"x", c.selected, {"cpu"}};
    // The inputs are valid, one feature with one weight and one bias, so the failure can come only
    // from the backend.
    auto r = va::run_dense_layer(sel, {{1}}, w, b);
    ASSERT_FALSE(r) << c.selected;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(DenseLayer, RegisteredKernelRunsForItsSelection) {
  // Declared before the device because the kernel captures it by reference and must not outlive
  // it.
  std::atomic<int> calls = 0;
  auto b = venlora::testing::bare_device("webgpu", true);
  b.dense_layer = [&](const va::BackendSelection&, const std::vector<std::vector<float>>& f, std::span<const float>,
                      std::span<const float>) -> va::AccelResult<std::vector<std::vector<float>>> {
    ++calls;
    // The cpu kernel would give 1 and 2 for the inputs below, so 42 proves that the registered
    // kernel ran.
    return std::vector<std::vector<float>>(f.size(), std::vector<float>{42.0f});
  };
  va::ScopedDeviceBackend fake(std::move(b));
  auto sel = *va::resolve_backend(std::nullopt);
  std::vector<float> w = {1};
  std::vector<float> bias = {0};
  auto out = va::run_dense_layer(sel, {{1}, {2}}, w, bias);
  ASSERT_TRUE(out);
  // One call serves both rows: the kernel gets the whole batch, not a row at a time.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ((*out)[1][0], 42.0f);
  // Inputs are checked before the device is touched.
  EXPECT_FALSE(va::run_dense_layer(sel, {{NAN}}, w, bias));
  EXPECT_EQ(calls.load(), 1);
}

TEST(CsrOperations, RowSoftmaxAndDiffusion) {
  auto cpu = va::default_backend_selection();
  // Row r spans the logits from indptr[r] up to indptr[r + 1]: two entries, none, then one. The
  // exponentials in row 0 are 1 and 3, hence 1/4 and 3/4. The empty row adds nothing to the
  // output, and a lone entry gives 1 whatever its logit.
  std::vector<std::uint32_t> indptr = {0, 2, 2, 3};
  std::vector<float> logits = {0.0f, std::log(3.0f), 5.0f};
  auto sm = va::run_csr_row_softmax(cpu, indptr, logits);
  ASSERT_TRUE(sm);
  EXPECT_NEAR((*sm)[0], 0.25f, 1e-6);
  EXPECT_NEAR((*sm)[1], 0.75f, 1e-6);
  EXPECT_EQ((*sm)[2], 1.0f);
  // A single offset describes no rows, which is an error here rather than an empty result.
  std::vector<std::uint32_t> single = {0};
  EXPECT_EQ(va::run_csr_row_softmax(cpu, single, {}).error().message, "invalid CSR row tensor inputs");
  // The offsets fall from 2 to 1, which would give row 1 a negative length.
  std::vector<std::uint32_t> bad = {0, 2, 1, 3};
  EXPECT_FALSE(va::run_csr_row_softmax(cpu, bad, logits));

  // Each row gathers from the columns it names: node 0 gets 2 x 20 = 40 and node 1 gets 3 x 10 =
  // 30. Spreading values from row to column instead would give 60 and 20.
  std::vector<std::uint32_t> gp = {0, 1, 2};
  std::vector<std::uint32_t> gi = {1, 0};
  std::vector<float> gw = {2, 3};
  std::vector<float> values = {10, 20};
  auto d = va::run_csr_diffusion(cpu, gp, gi, gw, 1, values);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<float>{40, 30}));
  // Three values do not fit a graph of two nodes with one value each.
  std::vector<float> three = {1, 2, 3};
  EXPECT_EQ(va::run_csr_diffusion(cpu, gp, gi, gw, 1, three).error().message,
            "invalid contiguous CSR diffusion tensor inputs");
  va::BackendSelection metal{"metal", "metal", {"cpu"}};
  EXPECT_EQ(va::run_csr_diffusion(metal, gp, gi, gw, 1, values).error().message,
            "Metal CSR diffusion is not available in this build");
  va::BackendSelection rocm{"rocm", "rocm", {"cpu"}};
  EXPECT_EQ(va::run_csr_row_softmax(rocm, indptr, logits).error().message,
            "backend rocm does not provide the CUDA LSTTN CSR row-softmax kernel");
}

TEST(ScoringOperations, AffineScores) {
  auto cpu = va::default_backend_selection();
  std::vector<double> mean = {1}, weight = {2}, intercept = {0.5};
  // (3 - 1) x 2 + 0.5 = 4.5: the mean comes off before the weight applies. These numbers are exact
  // in binary, so the comparison needs no tolerance.
  auto s = va::run_affine_scores(cpu, {{3.0}}, mean, weight, intercept);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, std::vector<double>{4.5});
  std::vector<double> nan_mean = {NAN};
  EXPECT_EQ(va::run_affine_scores(cpu, {{3.0}}, nan_mean, weight, intercept).error().message,
            "affine score parameters must be finite");
  EXPECT_EQ(va::run_affine_scores(cpu, {{3.0, 1.0}}, mean, weight, intercept).error().message,
            "affine score feature rows must be finite and match parameter width");
  EXPECT_EQ(va::run_affine_scores(cpu, {}, mean, weight, intercept).error().message,
            "affine score features cannot be empty");
  // Serves twice: as means that outnumber the weights, and further down as two intercepts for a
  // single row, since intercepts go by row.
  std::vector<double> two = {1, 2};
  EXPECT_EQ(va::run_affine_scores(cpu, {{3.0}}, two, weight, intercept).error().message,
            "affine score means and weights must have the same nonzero width");
  EXPECT_EQ(va::run_affine_scores(cpu, {{3.0}}, mean, weight, two).error().message,
            "affine score intercepts length must match row count");
  va::BackendSelection rocm{"rocm", "rocm", {"cpu"}};
  EXPECT_EQ(va::run_affine_scores(rocm, {{3.0}}, mean, weight, intercept).error().message,
            "ROCm affine scoring is not available in this build");
}

TEST(ScoringOperations, PairScoresAndDistances) {
  auto cpu = va::default_backend_selection();
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  std::vector<Pair> pairs = {{0, 1}};
  // Orthogonal embeddings have a dot product of 0, whose sigmoid is exactly 0.5.
  auto orth = va::run_pair_sigmoid_scores(cpu, {{1, 0}, {0, 1}}, pairs);
  EXPECT_EQ(*orth, std::vector<double>{0.5});
  // With no pairs to score, even ragged embeddings succeed with an empty result. The same
  // embeddings fail below once a pair is given.
  auto empty = va::run_pair_sigmoid_scores(cpu, {{1, 0}, {0}}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(va::run_pair_sigmoid_scores(cpu, {}, pairs).error().message, "pair scoring embeddings cannot be empty");
  // Two embeddings have ids 0 and 1, so 2 is the first id out of range.
  std::vector<Pair> out_of_range = {{0, 2}};
  EXPECT_EQ(va::run_pair_sigmoid_scores(cpu, {{1, 0}, {0, 1}}, out_of_range).error().message,
            "pair scoring node ids must be within the embedding table");
  EXPECT_EQ(va::run_pair_sigmoid_scores(cpu, {{1, 0}, {0}}, pairs).error().message,
            "pair scoring embeddings must be finite and rectangular");
  // Begins like directml but must not be taken for it, so the generic message applies.
  va::BackendSelection other{"x", "directml2", {"cpu"}};
  EXPECT_EQ(va::run_pair_sigmoid_scores(other, {{1, 0}, {0, 1}}, pairs).error().message,
            "backend directml2 is selectable but does not have a verified pair scoring kernel yet");

  // Equal rows must come out as exactly 0, with no rounding left over even for 0.1 and 0.7. The
  // far corner is 3 x 3 + 4 x 4 = 25.
  auto d = va::run_pairwise_squared_distances(cpu, {{0.1f, 0.7f}, {3, 4}}, {{0.1f, 0.7f}, {0, 0}});
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0][0], 0.0f);
  EXPECT_EQ((*d)[1][1], 25.0f);
  // Without right rows the result still has one row per left row, each empty.
  auto no_right = va::run_pairwise_squared_distances(cpu, {{1}, {2}}, {});
  EXPECT_EQ(*no_right, (std::vector<std::vector<float>>{{}, {}}));
  EXPECT_EQ(va::run_pairwise_squared_distances(cpu, {{1}}, {{1, 2}}).error().message,
            "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths");
  // For metal this operation answers with the dense layer's text, so a change to that wording
  // shows up here too.
  va::BackendSelection metal{"metal", "metal", {"cpu"}};
  EXPECT_EQ(va::run_pairwise_squared_distances(metal, {{1}}, {{2}}).error().message,
            "Metal dense layer scoring is not available in this build");
}
