/*
 * Checks the packed form of a stage mask: one octal digit for each stage, the lowest digit first,
 * closed by a 6. Taking the first stage and then the rest, until the first is None, visits the
 * mask's stages in order.
 */
#include "cpom/stage.h"

#include <gmock/gmock.h>

#include <vector>

namespace quor {
namespace {

using enum ProgramStage;
using testing::ElementsAreArray;

// Walks a packed list as the linker does, and checks it against the mask's own order.
std::vector<ProgramStage> walk(uint32_t list) {
  std::vector<ProgramStage> stages;
  for (; gles_stage_list_first(list) != None; list = gles_stage_list_rest(list))
    stages.push_back(gles_stage_list_first(list));
  return stages;
}

TEST(StageListTest, ListsTheStagesOfEveryMaskFromTheLowest) {
  struct Case {
    StageMask mask;
    uint32_t list;
  };
  // Octal, so that each digit is one entry: 0651 reads from the right as 1 (Vertex), 5 (Fragment),
  // 6 (the end).
  const Case cases[] = {
      {{}, 06},
      {Compute, 060},
      {{Vertex, Fragment}, 0651},
      {StageMask::all(), 06543210},
  };
  for (const Case& c : cases) EXPECT_EQ(gles_stage_list(c.mask), c.list) << int{c.mask.bits()};

  for (unsigned bits = 0; bits < 1u << kProgramStageCount; ++bits) {
    StageMask mask;
    for (unsigned stage = 0; stage < kProgramStageCount; ++stage)
      if (bits & (1u << stage)) mask |= static_cast<ProgramStage>(stage);
    std::vector<ProgramStage> expected;
    for (ProgramStage stage : mask) expected.push_back(stage);
    EXPECT_THAT(walk(gles_stage_list(mask)), ElementsAreArray(expected)) << bits;
  }
}

TEST(StageListTest, TheEndOfAListStaysTheEnd) {
  EXPECT_EQ(gles_stage_list_rest(06), 06u);
  // 0651 becomes 065 and then 06.
  EXPECT_EQ(gles_stage_list_rest(gles_stage_list_rest(0651)), 06u);
}

}  // namespace
}  // namespace quor
