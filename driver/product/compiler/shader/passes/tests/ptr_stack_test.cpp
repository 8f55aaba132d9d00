/*
 * Checks a stack of pointers that takes its storage from an arena: growth, order, insertion at an
 * index and popping down to a level. The fixture sets the arena up before each test and destroys
 * it afterwards, while each test initialises the stack itself with the small capacity it wants to
 * outgrow.
 */
#include "compiler/shader/passes/ptr_stack.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace quor {
namespace {

class PointerStack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_essl_mempool_init(arena_, 0, tracker_)); }
  void TearDown() override { _essl_mempool_destroy(&arena_); }

  std::vector<int*> held() const { return {stack_.items, stack_.items + stack_.count}; }

  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  cmpbep_ptr_stack<int> stack_;
  // Only the addresses matter, as distinct pointers to push; the values are not read.
  int items_[6] = {};
};

TEST_F(PointerStack, GrowsByDoublingAndKeepsTheOrder) {
  ASSERT_TRUE(cmpbep_ptr_stack_init(stack_, arena_, 4));
  // The fifth push finds the four slots full and takes the capacity from 4 to 8.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cmpbep_ptr_stack_push(stack_, &items_[i]));
  EXPECT_EQ(stack_.capacity, 8u);
  EXPECT_EQ(held(), (std::vector<int*>{&items_[0], &items_[1], &items_[2], &items_[3], &items_[4]}));
  EXPECT_EQ(cmpbep_ptr_stack_pop(stack_), &items_[4]);
  cmpbep_ptr_stack_clear(stack_);
  EXPECT_EQ(cmpbep_ptr_stack_pop(stack_), nullptr);
}

TEST_F(PointerStack, InsertsBelowTheTopAlsoWhenItMustGrow) {
  ASSERT_TRUE(cmpbep_ptr_stack_init(stack_, arena_, 2));
  ASSERT_TRUE(cmpbep_ptr_stack_push(stack_, &items_[1]));
  ASSERT_TRUE(cmpbep_ptr_stack_push(stack_, &items_[3]));
  // Both slots are taken, so this insert has to grow the storage and also move both items up by
  // one.
  ASSERT_TRUE(cmpbep_ptr_stack_insert(stack_, &items_[0], 0));
  EXPECT_EQ(stack_.capacity, 4u);
  ASSERT_TRUE(cmpbep_ptr_stack_insert(stack_, &items_[2], 2));
  // Index 4 equals the count, which makes this insert a push, again onto a full stack.
  ASSERT_TRUE(cmpbep_ptr_stack_insert(stack_, &items_[4], 4));
  EXPECT_EQ(held(), (std::vector<int*>{&items_[0], &items_[1], &items_[2], &items_[3], &items_[4]}));
}

TEST_F(PointerStack, PopsOnlyAboveALevel) {
  ASSERT_TRUE(cmpbep_ptr_stack_init(stack_, arena_, 1));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(cmpbep_ptr_stack_push(stack_, &items_[i]));
  EXPECT_EQ(cmpbep_ptr_stack_pop_above(stack_, 3), &items_[3]);
  // Three items are left, none above level 3, so the result is null and the stack keeps them.
  EXPECT_EQ(cmpbep_ptr_stack_pop_above(stack_, 3), nullptr);
  EXPECT_EQ(held(), (std::vector<int*>{&items_[0], &items_[1], &items_[2]}));
}

}  // namespace
}  // namespace quor
