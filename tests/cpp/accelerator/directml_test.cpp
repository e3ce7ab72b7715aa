// The DirectML back end on the platform layer's software adapters: tensor
// descriptions, the platform's refusals, the device pair and the tiled GEMM.
#include <gtest/gtest.h>

#include "accelerator/directml_backend/gemm.hpp"
#include "accelerator/directml_platform/switch.hpp"

namespace venlora::accelerator::directml {
namespace {

namespace dp = directml_platform;
using Sizes = std::array<std::uint32_t, 4>;

// Packed tensors take 4 bytes per element, so 3 x 5 gives 60. With strides the size runs to the
// last reachable element, 4 * (1 + sum of (size - 1) * stride): the last case gives 4 * 24 = 96.
// An empty dimension gives 0 bytes when packed but still 20 with the broadcast strides.
TEST(DirectMlTensor, ByteSizes) {
  struct Case {
    Sizes sizes;
    std::optional<Sizes> strides;
    std::uint64_t bytes;
  };
  for (const auto& c : {Case{{1, 1, 3, 5}, std::nullopt, 60}, Case{{1, 1, 3, 5}, Sizes{0, 0, 0, 1}, 20},
                        Case{{1, 1, 0, 5}, Sizes{0, 0, 0, 1}, 20}, Case{{1, 1, 0, 5}, std::nullopt, 0},
                        Case{{2, 1, 3, 4}, Sizes{12, 12, 4, 1}, 4 * (1 + 12 + 8 + 3)}}) {
    EXPECT_EQ(dml_tensor_bytes(c.sizes, c.strides), c.bytes);
    const DmlTensor t(c.sizes, c.strides);
    EXPECT_EQ(t.buffer.total_tensor_size_in_bytes, c.bytes);
    // The outer description must point at the buffer held in the same object, since gemm_run edits
    // that buffer after construction and relies on the operator seeing the edit.
    EXPECT_EQ(t.desc.desc, &t.buffer);
    EXPECT_EQ(t.buffer.strides != nullptr, c.strides.has_value());
  }
}

// Enabling comes first because context creation looks through the adapters present at that moment.
// The check is an EXPECT since ASSERT macros cannot be used in a function that returns a value.
DirectMlContext fresh_context(dp::SoftwareAdapterOptions options = {}) {
  dp::enable_software_adapters(options);
  auto context = create_directml_context();
  EXPECT_TRUE(context.has_value());
  return std::move(*context);
}

// Multiplies a 2 x 3 by a 3 x 2 matrix and adds C. An a_bytes_override of 0 keeps A's computed
// size; another value replaces the declared size alone, not the data.
PlatformResult<std::vector<float>> gemm_run(const DirectMlContext& context, Sizes c_sizes, std::optional<Sizes> c_strides,
                                            std::uint64_t a_bytes_override = 0) {
  DmlTensor a({1, 1, 2, 3}, std::nullopt), b({1, 1, 3, 2}, std::nullopt), c(c_sizes, c_strides), o({1, 1, 2, 2}, std::nullopt);
  if (a_bytes_override) a.buffer.total_tensor_size_in_bytes = a_bytes_override;
  dp::GemmOperatorDesc g{&a.desc, &b.desc, &c.desc, &o.desc, 0, 0, 1.0f, 1.0f, nullptr};
  // A * B is {4, 5, 10, 11}. C holds just two floats, so strides {0, 0, 0, 1} reuse {10, 20} for
  // both rows and give {14, 25, 20, 31}.
  const std::vector<float> inputs[] = {{1, 2, 3, 4, 5, 6}, {1, 0, 0, 1, 1, 1}, {10, 20}};
  return run_directml_operator_on(context, {dp::kDmlOperatorGemm, &g}, inputs, 4);
}

TEST(DirectMlPlatform, GemmRunsAndRefusesWhatTheBackEndMustNotDo) {
  const DirectMlContext context = fresh_context();
  EXPECT_TRUE(context.software_adapter);
  auto ok = gemm_run(context, {1, 1, 2, 2}, Sizes{0, 0, 0, 1});
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(*ok, (std::vector<float>{14, 25, 20, 31}));
  // Read before the refused runs, so the numbers cover the context and the one successful run.
  const auto c = dp::platform_counters();
  EXPECT_EQ(c.submissions, 3u);
  EXPECT_EQ(c.fences_created, 3u);
  struct Case {
    Sizes c_sizes;
    std::optional<Sizes> c_strides;
    std::uint64_t a_bytes;
    std::string text;
  };
  // Strides that spell out a packed layout, {0, 0, 2, 1}, are refused with a different text from
  // absent strides. A needs 2 * 3 * 4 = 24 bytes, so a declared 20 is refused, and a C of three
  // rows does not fit a two-row output.
  for (const auto& k : {Case{{1, 1, 2, 2}, std::nullopt, 0, "CTensor must be broadcast with strides [0, 0, 0, 1] (0x80070057)"},
                        Case{{1, 1, 2, 2}, Sizes{0, 0, 2, 1}, 0,
                             "CTensor must be packed or broadcast with strides [0, 0, 0, 1] (0x80070057)"},
                        Case{{1, 1, 2, 2}, Sizes{0, 0, 0, 1}, 20, "ATensor gives a total size of 20 bytes for 24 (0x80070057)"},
                        Case{{1, 1, 3, 2}, Sizes{0, 0, 0, 1}, 0, "the GEMM tensors' sizes do not fit together (0x80070057)"}}) {
    auto r = gemm_run(context, k.c_sizes, k.c_strides, k.a_bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), k.text);
  }
  dp::disable_software_adapters();
}

// Trailing blanks and newlines are cut before the code is appended. Without a message a known code
// gets a standard text, an unknown one stands alone, and the empty error prints as code zero.
TEST(DirectMlPlatform, ErrorTextComposition) {
  EXPECT_EQ((PlatformError{dp::kDxgiErrorDeviceRemoved, std::string("removed \n")}).text(), "removed (0x887A0005)");
  EXPECT_EQ((PlatformError{dp::kEPointer, std::nullopt}).text(), "Invalid pointer (0x80004003)");
  EXPECT_EQ((PlatformError{static_cast<dp::HResult>(0x80001234u), std::nullopt}).text(), "0x80001234");
  EXPECT_EQ(PlatformError::empty().text(), "0x00000000");
}

// A failure on one adapter moves the search to the next. When DMLCreateDevice fails on the first
// of two, the count is 2 because the first adapter's D3D12 device had already been made. If no
// adapter serves, the error is the empty one, not the last adapter's code.
TEST(DirectMlContext, FirstAdapterWithBothDevicesIsUsed) {
  struct Case {
    dp::SoftwareAdapterOptions options;
    bool found;
    std::uint64_t devices;
  };
  const std::vector<Case> cases = {
      {{1, "", 1, 0, "", ""}, true, 1},
      {{2, "D3D12CreateDevice", 1, 0x80004005u, "", ""}, true, 1},
      {{2, "DMLCreateDevice", 1, 0x80004005u, "", ""}, true, 2},
      {{1, "DMLCreateDevice", 1, 0x80004005u, "", ""}, false, 1},
      {{0, "", 1, 0, "", ""}, false, 0},
  };
  for (const auto& c : cases) {
    // Enabling again also restarts the counters, so the expected device counts are per case.
    dp::enable_software_adapters(c.options);
    auto context = create_directml_context();
    EXPECT_EQ(context.has_value(), c.found);
    EXPECT_EQ(dp::platform_counters().d3d12_devices_created, c.devices);
    if (!context) {
      EXPECT_EQ(context.error().text(), "0x00000000");
    }
  }
  // A thrown failure leaves the search as InternalFailure instead of skipping the adapter. It
  // fires once: the second creation succeeds under the same options.
  dp::enable_software_adapters({1, "", 1, 0, "", "DMLCreateDevice"});
  EXPECT_THROW((void)create_directml_context(), InternalFailure);
  EXPECT_TRUE(create_directml_context().has_value());
  dp::disable_software_adapters();
}

// Zero rows give an empty result, while a zero inner dimension leaves the bias repeated for both
// rows. A bias of three values for two columns is refused.
TEST(DirectMlGemm, ShapesThatRunNoTile) {
  const std::vector<float> bias{1.0f, 2.0f};
  auto empty_rows = directml_gemm({}, 0, 3, std::vector<float>(6, 1.0f), 2, bias);
  ASSERT_TRUE(empty_rows.has_value());
  EXPECT_TRUE(empty_rows->empty());
  auto no_inner = directml_gemm({}, 2, 0, {}, 2, bias);
  ASSERT_TRUE(no_inner.has_value());
  EXPECT_EQ(*no_inner, (std::vector<float>{1, 2, 1, 2}));
  auto wrong_bias = directml_gemm(std::vector<float>{1}, 1, 1, std::vector<float>{1, 1}, 2, std::vector<float>{0, 0, 0});
  ASSERT_FALSE(wrong_bias.has_value());
  EXPECT_EQ(wrong_bias.error(), "DirectML GEMM bias width must match output columns");
}

// The shared pair is made once per process, so this runs in a child.
int shared_tiles_in_a_fresh_process() {
  // The second CreateOperator call fails, and the expected text places it at col_start=32 of row
  // 0, so tiles advance along the columns before the rows.
  dp::enable_software_adapters({1, "CreateOperator", 2, 0x887A0005u, "The GPU device instance has been suspended.", ""});
  const std::vector<float> a(40 * 70, 1.0f), b(70 * 3, 1.0f);
  auto r = directml_gemm(a, 40, 70, b, 3, std::vector<float>(3, 0.0f));
  const bool failed = !r && r.error() ==
                                "DirectML GEMM tile rows=32, cols=32, outputs=3, row_start=0, col_start=32 failed: "
                                "DirectML GEMM failed: The GPU device instance has been suspended. (0x887A0005)";
  dp::enable_software_adapters({});
  // Tiles of at most 32 split 40 rows in 2 and 70 columns in 3, hence 6 operators. Summing 70 ones
  // and adding the bias once gives 71 first and 73 at index 119, the last row's third output.
  auto full = directml_gemm(a, 40, 70, b, 3, std::vector<float>{1, 2, 3});
  const bool tiles =
      full && dp::platform_counters().operators_created == 6 && (*full)[0] == 71.0f && (*full)[119] == 73.0f;
  return failed && tiles ? 0 : 1;
}

// The threadsafe style starts the test binary anew for the child, so a shared pair made by an
// earlier test is not inherited.
TEST(DirectMlShared, TilesAndTheFirstFailingTile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(shared_tiles_in_a_fresh_process()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace venlora::accelerator::directml
