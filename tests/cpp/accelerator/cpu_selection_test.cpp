#include "fake_device.hpp"
#include <gtest/gtest.h>

#include "accelerator/routing/backend.hpp"

TEST(CpuBackendSelection, RequestsAndSelectsTheCpu) {
  const venlora::testing::NoDevices no_devices;
  auto sel = venlora::accelerator::cpu_backend_selection();
  EXPECT_EQ(sel.requested, "cpu");
  EXPECT_EQ(sel.selected, "cpu");
  EXPECT_EQ(sel.available, std::vector<std::string>{"cpu"});
}

// A "cpu" selection leaves its list to the first read, which finds what an
// early read would have: the built-in devices, whatever a test installs in
// between. Under an override the list is taken at once.
TEST(CpuBackendSelection, ListIsTakenWhenFirstRead) {
  namespace va = venlora::accelerator;
  auto deferred = va::cpu_backend_selection();
  EXPECT_TRUE(deferred.available.deferred());
  std::vector<std::string> taken_under_override;
  va::BackendSelection eager;
  {
    const venlora::testing::NoDevices no_devices;
    eager = va::cpu_backend_selection();
    EXPECT_FALSE(eager.available.deferred());
    taken_under_override = deferred.available;
  }
  EXPECT_EQ(eager.available, std::vector<std::string>{"cpu"});
  EXPECT_EQ(taken_under_override, va::available_backends());
  EXPECT_EQ(deferred.available, va::available_backends());
  EXPECT_EQ(deferred, va::cpu_backend_selection());
  // An explicit device or "auto" needs the devices now.
  EXPECT_FALSE(va::default_backend_selection().available.deferred());
}
