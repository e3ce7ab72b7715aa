#include "support/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

using namespace venlora;

namespace {

struct Case {
  std::size_t begin, end, grain;
};

}  // namespace

TEST(Parallel, ForVisitsEveryIndexOnceOnEveryPoolSize) {
  const Case cases[] = {{0, 0, 1}, {5, 3, 1}, {0, 1, 1}, {3, 7, 16}, {0, 1000, 1}, {10, 100003, 64}, {7, 9000, 8191}};
  for (std::size_t threads : {1u, 3u, 8u}) {
    parallel::Pool pool(threads);
    for (const Case& c : cases) {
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
  EXPECT_THROW(pool.run([&] { parallel::join([] {}, [] { throw std::runtime_error("right"); }); }), std::runtime_error);
}

TEST(Parallel, PoolRunReturnsMoveOnlyAndErrorValuesAndPassesExceptionsOn) {
  parallel::Pool pool(3);
  auto owned = pool.run([] { return std::make_unique<int>(42); });
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 42);
  Result<int, std::string> failed = pool.run([]() -> Result<int, std::string> { return std::unexpected(std::string("no")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
  int slot = 5;
  int& ref = pool.run([&]() -> int& { return slot; });
  EXPECT_EQ(&ref, &slot);
  EXPECT_EQ(pool.run([] { return parallel::current_concurrency(); }), 3u);
  EXPECT_THROW(pool.run([] { throw std::logic_error("inside"); }), std::logic_error);
}
