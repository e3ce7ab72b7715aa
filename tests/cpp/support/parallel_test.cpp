/*
 * Checks the thread pool and the loops that run on it. The work goes in through Pool::run, which
 * hands back the closure's result or passes on its exception. parallel_for, parallel_chunks and
 * join serve work without an error result, while try_for_each and try_map take items that may
 * return one. For these the failure with the smallest index must win, whatever the timing, so
 * items below a known failure still have to run. The tests vary pool size and grain, because
 * neither may change the outcome.
 */
#include "support/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/result.hpp"

using namespace venlora;

namespace {

// A half-open range: end itself is not visited, and an end below begin counts as empty.
struct Case {
  std::size_t begin, end, grain;
};

}  // namespace

TEST(Parallel, ForVisitsEveryIndexOnceOnEveryPoolSize) {
  // Besides empty and reversed ranges, some grains exceed the range and others do not divide it: 7
  // to 9000 by 8191 leaves 802 items over.
  const Case cases[] = {{0, 0, 1}, {5, 3, 1}, {0, 1, 1}, {3, 7, 16}, {0, 1000, 1}, {10, 100003, 64}, {7, 9000, 8191}};
  for (std::size_t threads : {1u, 3u, 8u}) {
    parallel::Pool pool(threads);
    for (const Case& c : cases) {
      // Sized by end and not by the length of the range, so a visit below begin shows up too. The
      // counters are atomic because items run on several threads, and a second visit would leave a
      // 2.
      std::vector<std::atomic<int>> seen(c.end > c.begin ? c.end : 0);
      pool.run([&] { parallel::parallel_for(c.begin, c.end, [&](std::size_t i) { seen[i]++; }, c.grain); });
      for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), (i >= c.begin && i < c.end) ? 1 : 0)
            << "threads " << threads << " range [" << c.begin << ", " << c.end << ") grain " << c.grain << " index " << i;
    }
  }
}

TEST(Parallel, ChunksAreFixedAndCoverTheRange) {
  parallel::Pool pool(4);
  // 10..47 in chunks of 8: [10,18) [18,26) [26,34) [34,42) [42,47).
  std::vector<std::pair<std::size_t, std::size_t>> got(5);
  pool.run([&] {
    // The start of a chunk gives its slot, so 26 goes to slot 2. Each chunk writes a slot of its
    // own, and no lock is needed.
    parallel::parallel_chunks(10, 47, 8, [&](std::size_t lo, std::size_t hi) { got[(lo - 10) / 8] = {lo, hi}; });
  });
  const std::vector<std::pair<std::size_t, std::size_t>> want{{10, 18}, {18, 26}, {26, 34}, {34, 42}, {42, 47}};
  EXPECT_EQ(got, want);
}

TEST(Parallel, JoinRunsBothAndPassesExceptionsOn) {
  parallel::Pool pool(2);
  int a = 0, b = 0;
  pool.run([&] { parallel::join([&] { a = 1; }, [&] { b = 2; }); });
  EXPECT_EQ(a + b, 3);
  // The exception starts in the second closure and has to cross both join and run to reach the
  // caller.
  EXPECT_THROW(pool.run([&] { parallel::join([] {}, [] { throw std::runtime_error("right"); }); }), std::runtime_error);
}

TEST(Parallel, PoolRunReturnsMoveOnlyAndErrorValuesAndPassesExceptionsOn) {
  parallel::Pool pool(3);
  // A unique_ptr cannot be copied, so run has to move the result out.
  auto owned = pool.run([] { return std::make_unique<int>(42); });
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 42);
  // An error value is an ordinary return here and must arrive as one, unlike the exception at the
  // end of this test.
  Result<int, std::string> failed = pool.run([]() -> Result<int, std::string> { return std::unexpected(std::string("no")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
  int slot = 5;
  int& ref = pool.run([&]() -> int& { return slot; });
  // Comparing addresses shows that run returned the reference itself and not a copy of the value.
  EXPECT_EQ(&ref, &slot);
  EXPECT_EQ(pool.run([] { return parallel::current_concurrency(); }), 3u);
  EXPECT_THROW(pool.run([] { throw std::logic_error("inside"); }), std::logic_error);
}

namespace {

// In every row first is below second and both are below n, so first is the expected error.
struct TwoFailures {
  std::size_t n, first, second, grain;
};

// Item `first` fails late (it spins before failing), `second` fails at once,
// so on many threads the larger index is usually known first.
// The error is the failing index itself.
Status<std::size_t> fail_at(std::size_t i, const TwoFailures& c) {
  if (i == c.first) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
    return std::unexpected(i);
  }
  if (i == c.second) return std::unexpected(i);
  return {};
}

// The rows place the two failures far apart, next to each other, and under a grain larger than the
// whole range.
const TwoFailures kTwoFailures[] = {
    {1000, 3, 700, 1}, {1000, 0, 1, 1}, {64, 10, 63, 8}, {4096, 1500, 1501, 64}, {12, 5, 11, 16},
};

}  // namespace

TEST(TryLoop, TwoFailuresReportTheSmallestIndexOnOneAndEightThreads) {
  for (std::size_t threads : {1u, 8u}) {
    parallel::Pool pool(threads);
    for (const TwoFailures& c : kTwoFailures) {
      const std::size_t want = c.first;
      // Which failure is seen first depends on timing, so a single run could be right by luck.
      for (int repeat = 0; repeat < 100; ++repeat) {
        auto each = pool.run([&] { return parallel::try_for_each(c.n, [&](std::size_t i) { return fail_at(i, c); }, c.grain); });
        ASSERT_FALSE(each);
        ASSERT_EQ(each.error(), want) << "threads " << threads << " n " << c.n << " repeat " << repeat;
        auto mapped = pool.run([&] {
          return parallel::try_map(
              c.n,
              [&](std::size_t i) -> Result<std::size_t, std::size_t> {
                // For the index to reach the assertion below, VL_CHECK has to leave the lambda
                // with the error from fail_at.
                VL_CHECK(fail_at(i, c));
                return i;
              },
              c.grain);
        });
        ASSERT_FALSE(mapped);
        ASSERT_EQ(mapped.error(), want) << "threads " << threads << " n " << c.n << " repeat " << repeat;
      }
    }
  }
}

TEST(TryLoop, OnOneThreadNothingStartsAfterTheFirstFailure) {
  parallel::Pool pool(1);
  // Grain 5000 exceeds the 1000 items, so the loop must also stop in the middle of a chunk. With
  // grain 7, item 321 is the last of its chunk and 322 opens the next, which tests the step
  // between chunks.
  for (std::size_t grain : {1u, 7u, 5000u}) {
    // Plain chars are enough, since the pool has one thread.
    std::vector<char> started(1000, 0);
    auto status = pool.run([&] {
      return parallel::try_for_each(
          started.size(),
          [&](std::size_t i) -> Status<std::size_t> {
            started[i] = 1;
            if (i == 321 || i == 322 || i == 900) return std::unexpected(i);
            return {};
          },
          grain);
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), 321u);
    // Checks both sides: everything up to 321 has run, and nothing after it has started.
    for (std::size_t i = 0; i < started.size(); ++i) ASSERT_EQ(started[i], i <= 321 ? 1 : 0) << "grain " << grain << " item " << i;
  }
}

TEST(TryLoop, ItemsBelowAKnownFailureStillRun) {
  // Item 0 holds its thread until the middle item has failed, so the items
  // after 0 on that thread start once the failure is known; they must run.
  parallel::Pool pool(8);
  const std::size_t n = 64, middle = 32;
  std::atomic<bool> middle_failed{false};
  std::vector<std::atomic<int>> ran(n);
  auto status = pool.run([&] {
    return parallel::try_for_each(n, [&](std::size_t i) -> Status<std::size_t> {
      ran[i]++;
      if (i == middle) {
        middle_failed = true;
        return std::unexpected(i);
      }
      if (i == 0) {
        // The time limit keeps the test from hanging should the middle item be unable to start
        // until item 0 returns.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!middle_failed.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
      return {};
    });
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), middle);
  // Only items up to the failure are checked, because those above it may or may not have run.
  for (std::size_t i = 0; i <= middle; ++i) EXPECT_EQ(ran[i].load(), 1) << "item " << i;
}

namespace {
// No default constructor: try_map must not need one.
struct Boxed {
  // The unique_ptr also makes the type move-only, so try_map can neither fill its slots in advance
  // nor copy results into them.
  explicit Boxed(std::size_t v) : value(std::make_unique<std::size_t>(v)) {}
  std::unique_ptr<std::size_t> value;
};
}  // namespace

TEST(TryLoop, MapPutsEveryValueInItsSlotAndAnEmptyRangeSucceeds) {
  for (std::size_t threads : {1u, 8u}) {
    parallel::Pool pool(threads);
    for (std::size_t n : {0u, 1u, 3u, 1000u}) {
      for (std::size_t grain : {1u, 16u}) {
        std::atomic<std::size_t> calls{0};
        auto squares = pool.run([&] {
          // The result type is named as double while the items return an integer, so each value is
          // converted on its way into its slot. The largest square, 998001, is exact in a double.
          return parallel::try_map<double, int>(
              n,
              [&](std::size_t i) -> Result<std::size_t, int> {
                calls++;
                return i * i;
              },
              grain);
        });
        ASSERT_TRUE(squares);
        ASSERT_EQ(squares->size(), n);
        EXPECT_EQ(calls.load(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ((*squares)[i], static_cast<double>(i * i));
        auto boxes = pool.run([&] {
          // Values start at 1, so slot 0 cannot pass with a zero that was never written.
          return parallel::try_map(n, [](std::size_t i) -> Result<Boxed, int> { return Boxed(i + 1); }, grain);
        });
        ASSERT_TRUE(boxes);
        ASSERT_EQ(boxes->size(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(*(*boxes)[i].value, i + 1);
        auto none = pool.run([&] { return parallel::try_for_each(n, [](std::size_t) { return Status<int>(); }, grain); });
        EXPECT_TRUE(none);
      }
    }
  }
}
