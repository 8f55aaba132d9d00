#include "compiler/shader/lir/stamp.h"

#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

class Stamps : public LirTest {};

TEST_F(Stamps, APoolLendsThreeStampsThatMarkOnlyWhatTheyWerePutOn) {
  Function* function = new_function();
  Node* first = cmpbep_node_new0(Builder(function->entry), CMPBE_OP_UNDEFINED, kF32);
  Node* second = cmpbep_node_new0(Builder(function->entry), CMPBE_OP_UNDEFINED, kF32);
  cmpbep_stamp_pool& pool = function->node_stamps;

  const cmpbep_stamp stamps[] = {cmpbep_stamp_acquire(pool), cmpbep_stamp_acquire(pool), cmpbep_stamp_acquire(pool)};
  EXPECT_EQ(cmpbep_stamp_acquire(pool), kCmpbepNoStamp);
  cmpbep_stamp_mark(first, stamps[0]);
  cmpbep_stamp_mark(second, stamps[1]);
  EXPECT_TRUE(cmpbep_stamp_carries(first, stamps[0]));
  EXPECT_FALSE(cmpbep_stamp_carries(first, stamps[1]));
  EXPECT_FALSE(cmpbep_stamp_carries(second, stamps[0]));
  EXPECT_FALSE(cmpbep_stamp_carries(first, stamps[2]));

  // The slot comes back with a value that no node holds yet.
  cmpbep_stamp_release(pool, stamps[0]);
  const cmpbep_stamp again = cmpbep_stamp_acquire(pool);
  EXPECT_EQ(stamp_slot(again), stamp_slot(stamps[0]));
  EXPECT_FALSE(cmpbep_stamp_carries(first, again));
}

// When the generations start again, a walk that holds a stamp keeps its marks; once it gives the stamp back, the slot
// is clean for the next.
TEST_F(Stamps, StartingTheGenerationsAgainKeepsTheMarksOfAHeldStamp) {
  Function* function = new_function();
  Block* block = function->entry;
  cmpbep_stamp_pool& pool = function->block_stamps;
  constexpr uint32_t kHeldGeneration = 6;
  pool.generation = kHeldGeneration - 1;
  const cmpbep_stamp held = cmpbep_stamp_acquire(pool);
  cmpbep_stamp_mark(block, held);

  pool.generation = kStampLastGeneration;
  const cmpbep_stamp fresh = cmpbep_stamp_acquire(pool);
  EXPECT_EQ(fresh >> kStampGenerationShift, 1u);
  EXPECT_FALSE(cmpbep_stamp_carries(block, fresh));
  EXPECT_TRUE(cmpbep_stamp_carries(block, held));
  cmpbep_stamp_release(pool, fresh);

  // The held slot comes round to the held generation again.
  cmpbep_stamp_release(pool, held);
  for (uint32_t generation = 2; generation <= kHeldGeneration; ++generation) {
    const cmpbep_stamp next = cmpbep_stamp_acquire(pool);
    EXPECT_EQ(stamp_slot(next), stamp_slot(held));
    EXPECT_FALSE(cmpbep_stamp_carries(block, next)) << generation;
    cmpbep_stamp_release(pool, next);
  }
}

// The blocks that the walk from the entry block leaves unstamped go, but for the exit block, which an endless loop
// leaves unreached too.
TEST_F(Stamps, RemovingUnreachableBlocksKeepsTheExitBlock) {
  Function* function = new_function();
  const Builder entry(function->entry);
  const Builder loop(entry.new_block());
  const Builder exit(entry.new_block());
  const Builder unreached(entry.new_block());
  entry.jump(loop.block());
  loop.jump(loop.block());
  cmpbep_node_new_return(exit);
  unreached.jump(exit.block());

  EXPECT_TRUE(cmpbep_function_remove_unreachable_blocks(function));
  EXPECT_EQ(std::vector<Block*>(function->blocks.begin(), function->blocks.end()),
            (std::vector<Block*>{entry.block(), loop.block(), exit.block()}));
  EXPECT_TRUE(exit.block()->predecessors().empty());
  EXPECT_FALSE(cmpbep_function_remove_unreachable_blocks(function));
}

// A deleted node's record goes to the next node made, maybe in another function, whose pool counts its own generations:
// the new node carries none of the stamps that the old one did.
TEST_F(Stamps, AReusedNodeRecordCarriesNoOldStamp) {
  Function* first = new_function();
  Function* second = new_function();
  Node* old = cmpbep_node_new0(Builder(first->entry), CMPBE_OP_UNDEFINED, kF32);
  const cmpbep_stamp old_stamp = cmpbep_stamp_acquire(first->node_stamps);
  cmpbep_stamp_mark(old, old_stamp);
  cmpbep_stamp_release(first->node_stamps, old_stamp);
  cmpbep_node_delete(old);
  cmpbep_function_remove_dead_nodes(first);

  Node* reused = cmpbep_node_new0(Builder(second->entry), CMPBE_OP_UNDEFINED, kF32);
  ASSERT_EQ(reused, old);
  const cmpbep_stamp stamp = cmpbep_stamp_acquire(second->node_stamps);
  ASSERT_EQ(stamp, old_stamp);
  EXPECT_FALSE(cmpbep_stamp_carries(reused, stamp));
  cmpbep_stamp_release(second->node_stamps, stamp);
}

}  // namespace
}  // namespace quor::lir
