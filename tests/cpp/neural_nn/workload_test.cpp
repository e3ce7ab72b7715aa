/*
 * Covers the two decisions shared by the network code: whether work is large enough for an
 * accelerator, and which error is reported when items run in parallel. The first depends on the
 * selected backend and a threshold of 16384, the second must give the same answer for any thread
 * count tried.
 */
#include "neural/nn/workload.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "neural/nn/parallel_items.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::nn {
namespace {

TEST(NetworkWorkload, SmallWorkRunsOnAFreshCpuSelection) {
  const accelerator::BackendSelection gpu{"auto", "webgpu", {"cpu", "webgpu"}};
  const accelerator::BackendSelection cpu{"cpu", "cpu", {"cpu"}};
  EXPECT_FALSE(takes_accelerated_path(gpu, 16383));
  EXPECT_TRUE(takes_accelerated_path(gpu, 16384));
  // A CPU selection is not accelerated even at the largest possible workload.
  EXPECT_FALSE(takes_accelerated_path(cpu, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(selection_for_workload(gpu, accelerator::AcceleratorOperation::Dense, 16384), gpu);
  const auto small = selection_for_workload(gpu, accelerator::AcceleratorOperation::Dense, 16383);
  // The request changes from "auto" to "cpu" as well, so the selection no longer asks for
  // automatic choice.
  EXPECT_EQ(small.requested, "cpu");
  EXPECT_EQ(small.selected, "cpu");
  EXPECT_EQ(selection_for_workload(cpu, accelerator::AcceleratorOperation::Dense, 1), cpu);
  // 2^32 x 2^32 = 2^64 is one past the largest value and must clamp; wrapping would give 0 and
  // make huge work look small.
  EXPECT_EQ(memory::saturating_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(memory::saturating_mul(0, std::numeric_limits<std::uint64_t>::max()), 0u);
  EXPECT_EQ(memory::saturating_add(std::numeric_limits<std::uint64_t>::max(), 1), std::numeric_limits<std::uint64_t>::max());
}

TEST(NetworkParallelItemsThreads, EveryItemFailingReportsTheSmallestIndex) {
  for (std::size_t threads : {1u, 8u}) {
    parallel::Pool pool(threads);
    auto failed = pool.run([] {
      return record_first_parallel_error(64, [](std::size_t i) -> NeuralResult<int> {
        return neural_error("item " + std::to_string(i) + " failed");
      });
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "invalid argument: item 0 failed") << threads;
    auto some = pool.run([] {
      return record_first_parallel_error(200, [](std::size_t i) -> NeuralResult<std::size_t> {
        // Fails at 36, 73, 110, 147 and 184. With eight threads a later one may finish first, but
        // 36 must still be reported.
        if (i % 37 == 36) return neural_error("item " + std::to_string(i) + " failed");
        return i;
      });
    });
    EXPECT_EQ(some.error().message(), "invalid argument: item 36 failed") << threads;
    auto values = pool.run([] {
      return record_first_parallel_error(100, [](std::size_t i) -> NeuralResult<std::size_t> { return i * i; });
    });
    ASSERT_TRUE(values.has_value());
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ((*values)[i], i * i);
    // With no items the callback must not run, so the result is an empty success although the
    // callback would fail.
    auto none = pool.run([] {
      return record_first_parallel_error(0, [](std::size_t) -> NeuralResult<int> { return neural_error("never"); });
    });
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  }
}

}  // namespace
}  // namespace venlora::neural::nn
