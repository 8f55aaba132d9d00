/*
 * Checks that a pointer set keeps one entry for each pointer, walks them in order of insertion,
 * and keeps that order when one is removed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "compiler/shader/essl/tree/ptrset.h"

namespace quor::essl {
namespace {

// Null ends the walk, so this helper suits only sets of non-null pointers.
std::vector<void*> walk(const essl_ptrset& set) {
  std::vector<void*> pointers;
  essl_ptrset_iter iterator;
  _essl_ptrset_iter_init(iterator, set);
  while (void* pointer = _essl_ptrset_iter_next(iterator)) pointers.push_back(pointer);
  return pointers;
}

TEST(PointerSet, KeepsEachPointerOnceInTheOrderOfInsertion) {
  essl_mempool_tracker tracker;
  essl_mempool arena;
  ASSERT_TRUE(_essl_mempool_init(arena, 0, tracker));
  int p, q, r;
  essl_ptrset set;
  _essl_ptrset_init(set, arena);
  EXPECT_EQ(walk(set), std::vector<void*>{});
  // Inserting &p again also returns true, so the result does not tell whether the pointer was new;
  // the count of 3 does.
  for (int* pointer : {&p, &q, &p, &r}) EXPECT_TRUE(_essl_ptrset_insert(set, pointer));
  EXPECT_EQ(_essl_ptrset_count(set), 3u);
  EXPECT_EQ(walk(set), (std::vector<void*>{&p, &q, &r}));
  EXPECT_TRUE(_essl_ptrset_remove(set, &q));
  EXPECT_FALSE(_essl_ptrset_remove(set, &q));
  EXPECT_FALSE(_essl_ptrset_contains(set, &q));
  EXPECT_EQ(walk(set), (std::vector<void*>{&p, &r}));
  EXPECT_EQ(_essl_ptrset_count(set), 2u);
}

}  // namespace
}  // namespace quor::essl
