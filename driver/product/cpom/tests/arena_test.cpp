// The room of a link's symbols: what the measuring pass adds up is what the building pass may take, and no more.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
#include "cpom/link/link.h"

namespace quor {
namespace {

class LinkArenaTest : public testing::Test {
 protected:
  TestContext context_{{gles_program_device_init, gles_program_device_term}};
  gles_link_arena arena_;
  gles_symbol_block block_;
};

TEST_F(LinkArenaTest, HandsOutWhatWasMeasuredInWholeWords) {
  gles_link_arena_init(arena_);
  gles_link_arena_reserve(arena_, 5);
  gles_link_arena_reserve(arena_, 8);
  EXPECT_EQ(arena_.measured_size, 16u);
  EXPECT_EQ(gles_link_arena_alloc(arena_, 4), nullptr) << "nothing is handed out while measuring";

  ASSERT_EQ(gles_link_arena_commit(*context_, arena_, block_), Result::Ok);
  ASSERT_NE(block_.memory, nullptr);
  auto* first = static_cast<uint8_t*>(gles_link_arena_alloc(arena_, 5));
  EXPECT_EQ(first, block_.memory);
  EXPECT_EQ(gles_link_arena_alloc(arena_, 8), first + 8);
  EXPECT_EQ(gles_link_arena_alloc(arena_, 1), nullptr) << "the block is used up";
}

TEST_F(LinkArenaTest, NothingMeasuredTakesNoMemory) {
  gles_link_arena_init(arena_);
  ASSERT_EQ(gles_link_arena_commit(*context_, arena_, block_), Result::Ok);
  EXPECT_EQ(block_.memory, nullptr);
  EXPECT_EQ(gles_link_arena_alloc(arena_, 4), nullptr);
}

}  // namespace
}  // namespace quor
