// A fragment-state record tells the block it is linked to, and only that one, when it is written in place.

#include <gtest/gtest.h>

#include <memory>

#include "cpom/draw_state.h"

namespace quor {
namespace {

// The second block is never linked to a record; it is there to show that a write leaves other
// blocks alone.
struct TwoBlocks {
  std::unique_ptr<gles_draw_state> first = std::make_unique<gles_draw_state>();
  std::unique_ptr<gles_draw_state> second = std::make_unique<gles_draw_state>();
};

TEST(FragmentStateLink, AWriteMarksTheLinkedBlockOnly) {
  TwoBlocks blocks;
  gles_fragment_state record;
  // A record that was never linked has no block to report.
  EXPECT_EQ(gles_draw_state_touch_fragment_state(record), nullptr);

  gles_draw_state_set_fragment_state(*blocks.first, &record);
  // Read after linking, so that a change made by the linking itself does not count.
  const uint64_t first = blocks.first->revision, second = blocks.second->revision;
  // With `false` the call still finds the block but leaves its revision as it was; the default
  // raises it by one.
  EXPECT_EQ(gles_draw_state_touch_fragment_state(record, false), blocks.first.get());
  EXPECT_EQ(blocks.first->revision, first);
  EXPECT_EQ(gles_draw_state_touch_fragment_state(record), blocks.first.get());
  EXPECT_EQ(blocks.first->revision, first + 1);
  EXPECT_EQ(blocks.second->revision, second);
}

TEST(FragmentStateLink, ARecordReplacedInItsBlockIsUnlinked) {
  TwoBlocks blocks;
  gles_fragment_state old_record, new_record;
  gles_draw_state_set_fragment_state(*blocks.first, &old_record);
  gles_draw_state_set_fragment_state(*blocks.first, &new_record);
  EXPECT_EQ(blocks.first->fragment_state, &new_record);
  const uint64_t revision = blocks.first->revision;
  // The replaced record must no longer reach the block, or writes to it would mark a block that
  // uses another record.
  EXPECT_EQ(gles_draw_state_touch_fragment_state(old_record), nullptr);
  EXPECT_EQ(blocks.first->revision, revision);

  // Writing the tests whole keeps the link.
  new_record = gpu::RendererState().set(gpu::RendererState::kDepthWrite, true);
  EXPECT_EQ(gles_draw_state_touch_fragment_state(new_record), blocks.first.get());
  // The block points at the record itself, so it sees the new value without being set again.
  EXPECT_TRUE(blocks.first->fragment_state->get(gpu::RendererState::kDepthWrite));
}

}  // namespace
}  // namespace quor
