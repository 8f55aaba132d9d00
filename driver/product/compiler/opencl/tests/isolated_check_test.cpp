/*
 * Checks that clcc_check_in_child passes on a returned true and gives false for a callback that
 * returns false, exits, traps or outlasts its limit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "compiler/opencl/isolated_check.h"

namespace quor {
namespace {

TEST(IsolatedCheckTest, OnlyAReturnedTrueIsTrue) {
  EXPECT_TRUE(clcc_check_in_child([] { return true; }));
  EXPECT_FALSE(clcc_check_in_child([] { return false; }));
  // An exit status of 0 must not count as true.
  EXPECT_FALSE(clcc_check_in_child([]() -> bool { std::exit(0); }));
  EXPECT_FALSE(clcc_check_in_child([]() -> bool { __builtin_trap(); }));
}

TEST(IsolatedCheckTest, ChildThatRunsTooLongIsStopped) {
  EXPECT_FALSE(clcc_check_in_child(
      [] {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        return true;
      },
      std::chrono::milliseconds(50)));
}

TEST(IsolatedCheckTest, WhatTheChildMakesStaysThere) {
  int value = 1;
  // The reference leads to the child's own copy of value.
  EXPECT_TRUE(clcc_check_in_child([&] { return ++value == 2; }));
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace quor
