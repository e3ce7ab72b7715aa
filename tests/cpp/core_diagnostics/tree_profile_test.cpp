/*
 * Checks that fit profiling counts and prints only while VENLORA_PROFILE_FIT is set, and pins the
 * layout of the report line.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/diagnostics/profile.hpp"

using namespace venlora::core;

TEST(TreeProfile, ReportLineAndGating) {
  unsetenv("VENLORA_PROFILE_FIT");
  profile_reset();
  {
    PhaseTimer t(ProfilePhase::Leaf);
  }
  // The timer's scope has ended by now, yet with profiling off it added nothing.
  EXPECT_EQ(profile_counter(ProfilePhase::Leaf), 0u);
  testing::internal::CaptureStderr();
  profile_fit_report("booster_fit", 1, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // An empty value is enough to turn profiling on.
  setenv("VENLORA_PROFILE_FIT", "", 1);
  profile_reset();
  profile_add(ProfilePhase::Context, 12345678);
  EXPECT_EQ(profile_phase(ProfilePhase::Residual, [] { return 7; }), 7);
  testing::internal::CaptureStderr();
  // 1 s and 532418000 ns make 1532.418 ms, and the 12345678 ns added above round to 12.346 ms.
  profile_fit_report("booster_fit", 1, 532418000);
  std::string line = testing::internal::GetCapturedStderr();
  unsetenv("VENLORA_PROFILE_FIT");
  // The residual time is really measured, so the match stops before its value.
  EXPECT_EQ(line.rfind("venlora_fit_profile label=booster_fit total_ms=1532.418 context_ms=12.346 residual_ms=", 0), 0u);
  EXPECT_NE(line.find(" histogram_ms=0.000 "), std::string::npos);
  EXPECT_NE(line.find(" materialize_child_hist_ms=0.000 axis_ms=0.000"), std::string::npos);
  EXPECT_TRUE(line.ends_with(" sparse_set_ms=0.000\n"));
  EXPECT_EQ(profile_phase_name(ProfilePhase::SparseSet), "sparse_set");
}
