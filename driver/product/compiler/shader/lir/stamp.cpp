// Stamps: marks that one walk of a pass leaves on nodes or blocks, in place of a set of them.
#include "compiler/shader/lir/stamp.h"

#include "compiler/shader/lir/function.h"

namespace quor {

namespace {

// Clears the words of the slots in `slots` (bit n for slot n) in every record of the pool.
void clear_slots(const cmpbep_stamp_pool& pool, uint8_t slots) {
  const auto clear = [&](lir::StampWords& words) {
    for (unsigned slot = 0; slot < lir::kStampSlots; ++slot) {
      if (slots >> slot & 1) words[slot] = 0;
    }
  };
  for (cmpbep_block* block : pool.function->blocks) {
    if (pool.records == cmpbep_stamp_pool::Records::Blocks) {
      clear(block->stamps);
      continue;
    }
    for (cmpbep_node* node : block->nodes()) clear(node->stamps);
  }
}

}  // namespace

cmpbep_stamp cmpbep_stamp_acquire(cmpbep_stamp_pool& pool) {
  for (unsigned slot = 0; slot < lir::kStampSlots; ++slot) {
    const uint8_t bit = 1u << slot;
    if (pool.in_use & bit) continue;
    // Generation 0 is what a new record holds, so it is never handed out.
    // The generations start again. A slot that a walk still holds is cleared once it is given back, so that its
    // marks stay good until then.
    if (pool.generation == lir::kStampLastGeneration) {
      clear_slots(pool, ~pool.in_use);
      pool.stale = pool.in_use;
      pool.generation = 0;
    }
    ++pool.generation;
    pool.in_use |= bit;
    return lir::make_stamp(pool.generation, slot);
  }
  return kCmpbepNoStamp;
}

void cmpbep_stamp_release(cmpbep_stamp_pool& pool, cmpbep_stamp stamp) {
  const uint8_t bit = 1u << lir::stamp_slot(stamp);
  pool.in_use &= ~bit;
  if (!(pool.stale & bit)) return;
  clear_slots(pool, bit);
  pool.stale &= ~bit;
}

}  // namespace quor
