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
