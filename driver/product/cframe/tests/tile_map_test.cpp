// Tile maps, read back bit by bit.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cframe/frame.h"
#include "cframe/jobs/frame_module.h"
#include "cframe/jobs/job_context.h"
#include "cframe/module.h"
#include "cframe/targets/tile_map.h"
#include "cframe/tracker.h"
#include "cmem/linear.h"

namespace quor {
namespace {

// Sizes a tile map, fills its bits for a whole frame or for damaged boxes, and attaches it to a
// fragment job. One bit stands for a square of 32 by 32 pixels, and the tests compare the set bits
// as text. The map must have its size before it is built, and its bits come from the general pool
// of the job context's batch, so they are read while that batch is open.
class TileMapTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(jobs); }

  cmem_gpu_batch& pool() { return jobs->pool(GpuPool::General); }
  // The squares whose bits are set, as "column,row".
  std::vector<std::string> set_squares() const {
    std::vector<std::string> squares;
    for (uint32_t row = 0; row < map.rows; ++row) {
      // The walk covers the full stride, not just the frame's columns: a stride of 64 bytes gives
      // 512 columns, so a stray bit in the padding would show up as well.
      for (uint32_t column = 0; column < map.stride * 8u; ++column) {
        // Columns run from the lowest bit of each byte: column 9 is bit 1 of byte 1 in its row.
        if (map.bits[row * map.stride + column / 8] >> column % 8 & 1)
          squares.push_back(std::to_string(column) + "," + std::to_string(row));
      }
    }
    return squares;
  }

  TestContext context{{cobj_module_init, cobj_module_term},
                      {cdeps_module_init, cdeps_module_term},
                      {cframe_module_init, cframe_module_term}};
  RefPtr<cframe_job_context> jobs = cframe_job_context_create(*context, 1, true);
  cframe_tile_map map{cframe_module_heap(*context)};
};

TEST_F(TileMapTest, TheWholeFrameIsQueuedOnceForEachShape) {
  // 100 by 50 pixels round up to 4 columns and 2 rows. The result is 1 for a new size and 0 when
  // the same size is set again, as the end of the test checks.
  EXPECT_EQ(cframe_tile_map_set_size(map, 100, 50), 1u);
  ASSERT_EQ(cframe_tile_map_build(100, 50, map, pool()), Result::Ok);
  EXPECT_EQ(map.rows, 2);
  EXPECT_EQ(map.stride, 64);
  EXPECT_THAT(set_squares(), testing::ElementsAre("0,0", "1,0", "2,0", "3,0", "0,1", "1,1", "2,1", "3,1"));
  EXPECT_EQ(cframe_tile_map_set_size(map, 100, 50), 0u);
  EXPECT_EQ(cframe_tile_map_set_size(map, 100, 80), 1u);
}

TEST_F(TileMapTest, DamageKeepsOnlyTheSquaresThatItMeets) {
  const struct {
    // The upper edges are exclusive: a box that ends at 32 does not reach square 1. The box from
    // 40 to 70 covers pixels 40 to 69, hence squares 1 and 2 each way, and the one that runs to
    // 200 is cut at the frame's edge, column 3.
    std::vector<cframe_box> damage;
    // Row by row, the order in which set_squares() reports them; empty means that the map is
    // expected to stay disabled.
    std::vector<std::string> squares;
  } kCases[] = {
      {{{0, 0, 32, 32}}, {"0,0"}},
      // Two boxes in one square, and one across two rows and two columns.
      {{{1, 1, 2, 2}, {30, 30, 31, 31}, {40, 40, 70, 70}}, {"0,0", "1,1", "2,1", "1,2", "2,2"}},
      {{{0, 33, 8, 34}, {96, 0, 200, 1}}, {"3,0", "0,1"}},
      {{{0, 0, 200, 200}}, {}},  // Nothing to clear: the map stays off.
  };
  for (const auto& c : kCases) {
    // One map serves all the cases, so each starts by dropping the state of the one before.
    cframe_tile_map_clear(map);
    cframe_tile_map_set_size(map, 100, 100);
    ASSERT_EQ(cframe_tile_map_apply_damage(100, 100, map, pool(), c.damage), Result::Ok);
    if (c.squares.empty()) {
      EXPECT_FALSE(map.enabled);
      continue;
    }
    EXPECT_TRUE(map.enabled);
    EXPECT_EQ(set_squares(), c.squares);
  }
}

TEST_F(TileMapTest, OnlyAnEnabledMapThatIsBuiltRestrictsAFragmentJob) {
  gpu::FragmentJob job;
  cframe_tile_map_set_size(map, 64, 64);
  // Enabled with a size but not yet built, the map has no bits to point a job at, so attaching
  // must leave the job unchanged.
  cframe_tile_map_enable(map);
  cframe_tile_map_attach(job, cframe_tile_map_bits_of(map));
  EXPECT_FALSE(job.bounds.get(gpu::TileBounds::kUseTileMap));
  EXPECT_EQ(job.tile_map, 0u);

  // The opposite half: the bits now exist, but the map is switched off.
  cframe_tile_map_disable(map);
  ASSERT_EQ(cframe_tile_map_build(64, 64, map, pool()), Result::Ok);
  cframe_tile_map_attach(job, cframe_tile_map_bits_of(map));
  EXPECT_FALSE(job.bounds.get(gpu::TileBounds::kUseTileMap));

  cframe_tile_map_enable(map);
  cframe_tile_map_attach(job, cframe_tile_map_bits_of(map));
  EXPECT_TRUE(job.bounds.get(gpu::TileBounds::kUseTileMap));
  EXPECT_EQ(job.tile_map, gpu_address_of(map.bits));
  EXPECT_EQ(job.tile_map_stride, map.stride);
}

}  // namespace
}  // namespace quor
