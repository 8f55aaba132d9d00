#include "vulkan/src/resources/job_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

class JobState : public ::testing::Test {
 protected:
  job_state& state() { return *device->job_state; }

  test::OpenDevice device;
};

// Kind 0 hands out slots 1 to 12 round robin, skipping busy ones; kind 1 slots 13 to 44. A full kind gives none.
TEST_F(JobState, SlotsGoRoundRobinAndSkipBusyOnes) {
  void* object = nullptr;
  std::vector<unsigned> taken;
  for (unsigned i = 0; i < 3; ++i) taken.push_back(state().take_slot(object, 0));
  EXPECT_EQ(taken, (std::vector<unsigned>{1, 2, 3}));
  int kept = 0;
  state().give_slot(2, &kept);
  for (unsigned i = 3; i < 12; ++i) EXPECT_EQ(state().take_slot(object, 0), i + 1);
  // Only slot 2 is free: the search wraps to it and hands out what was kept there.
  EXPECT_EQ(state().take_slot(object, 0), 2u);
  EXPECT_EQ(object, &kept);
  EXPECT_EQ(state().take_slot(object, 0), kNoJobSlot);
  EXPECT_EQ(state().take_slot(object, 1), 13u);
  EXPECT_EQ(state().take_slot(object, 1), 14u);
  EXPECT_EQ(object, nullptr);
}

TEST_F(JobState, SizeClassesAreReservedOnce) {
  ASSERT_EQ(state().reserve_size_classes(0b101), Result::Ok);
  const cmem_gpu_handle first = state().size_classes[0];
  ASSERT_TRUE(first && state().size_classes[2]);
  EXPECT_FALSE(state().size_classes[1]);
  EXPECT_EQ(cmem_gpu_get_size(state().size_classes[2]), 4 * cmem_gpu_get_size(first));
  ASSERT_EQ(state().reserve_size_classes(0b1), Result::Ok);
  EXPECT_EQ(state().size_classes[0].address, first.address);
}

TEST_F(JobState, SetUpFollowsTheGpu) {
  const gpu::GpuProperties& gpu = device->context->gpu_properties;
  EXPECT_EQ(state().core_count, std::bit_width(gpu.shader_present));
  EXPECT_LE(state().scratch_budget, 32768u);
  EXPECT_GE(state().shader_scratch_instances, 1u);
  EXPECT_EQ(state().shader_scratch_record.stack_size(), 64u);
  EXPECT_EQ(state().shader_scratch_record.get(gpu::ThreadStorage::kStacks), state().shader_scratch.address);
  // The prebuilt programs are there under their numbers, and only they.
  std::array<bool, kInternalProgramIds> listed{};
  for (const internal_program_entry& entry : internal_program_table()) listed[to_underlying(entry.id)] = true;
  for (unsigned number = 0; number < kInternalProgramIds; ++number)
    EXPECT_EQ(state().internal_programs[number] != nullptr, listed[number]) << number;
  EXPECT_EQ(state().sample_positions_address(2, 5) % 64, 0u);
  cmem_gpu_handle word;
  EXPECT_NE(state().alloc_word(word), 0u);
  cmem_gpu_free(word);
}

// The device's 32 samplers: clamped to the edge, seamless, every level; nearest filtering in the first eight and
// linear in the next, and the same sixteen again with normalised coordinates.
TEST_F(JobState, KeepsSamplersOfEachFilterAndCoordinateKind) {
  constexpr uint8_t kNearest = 0x18, kNormalised = 0x02;
  std::array<std::array<uint8_t, 32>, kDeviceSamplerRecords> expected{};
  for (unsigned i = 0; i < kDeviceSamplerRecords; ++i) {
    std::array<uint8_t, 32>& record = expected[i];
    record[0] = 0x01;  // A sampler.
    record[1] = 0x99;  // Clamped to the edge in r and t.
    record[2] = 0x89;  // In s, and seamless.
    record[3] = uint8_t((i % 16 < 8 ? kNearest : 0) | (i >= 16 ? kNormalised : 0));
    record[6] = 0xFF;  // The largest level of detail.
    record[7] = 0x1F;
  }
  ASSERT_TRUE(state().descriptor_block);
  EXPECT_EQ(state().descriptor_block.address % 32, 0u);
  ASSERT_EQ(cmem_gpu_get_size(state().descriptor_block), sizeof(expected));
  cmem_mapping mapping;
  ASSERT_EQ(cmem_gpu_map(state().descriptor_block, mapping), Result::Ok);
  for (unsigned i = 0; i < kDeviceSamplerRecords; ++i)
    EXPECT_EQ(std::memcmp(mapping.data + i * 32, expected[i].data(), 32), 0) << i;
}

// Words hold the first coordinate in the lower half; variants swap and mirror the halves.
TEST(SamplePositions, TablesAndTheirVariants) {
  const sample_position_table one = sample_position_table_of(0, 0);
  EXPECT_EQ(one[0], kPixelCentre);
  const sample_position_table four = sample_position_table_of(2, 0);
  EXPECT_EQ(four[0], 32u << 16 | 96u);  // (0.375, 0.125)
  EXPECT_EQ(four[4], kPixelCentre);
  EXPECT_EQ(four[32], kPixelCentre);
  EXPECT_EQ(sample_position_table_of(2, 1)[0], 96u << 16 | 32u);
  EXPECT_EQ(sample_position_table_of(2, 2)[0], 32u << 16 | (256 - 96));
  EXPECT_EQ(sample_position_table_of(2, 4)[0], (256u - 32) << 16 | 96u);
  EXPECT_EQ(sample_position_table_of(2, 7)[0], (256u - 96) << 16 | (256 - 32));
  const sample_position_table sixteen = sample_position_table_of(4, 0);
  EXPECT_NE(sixteen[15], kPixelCentre);
  EXPECT_EQ(sixteen[16], kPixelCentre);
}

TEST(GpuIdClass, ClassesOfProductIds) {
  struct Case {
    uint32_t id, second, third, expected;
  };
  const Case cases[] = {
      {0x90000000, 0, 0, 0x16}, {0x90000000, 0xC0000000, 0, 0x17}, {0x62000000, 0, 0, 0x10}, {0x61000000, 0, 0, 0},
      {0x50000000, 0, 0, 0},    {0x72120000, 0, 0xC0000000, 0x11}, {0x72120000, 0, 0, 0x10},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.id);
    EXPECT_EQ(gpu_id_class(test.id, test.second, test.third), test.expected);
  }
}

// Number 80: 64 bytes and the job. Number 81: 84 bytes, the block's own 16, four addresses and four sizes, and the job.
TEST_F(JobState, EstimatesTheJobsOfTheTwoOperationsWithoutPrograms) {
  EXPECT_EQ(state().job_estimates[0].gpu_bytes, 64u + 272u);
  EXPECT_EQ(state().job_estimates[0].gpu_alignment, 64u);
  EXPECT_EQ(state().job_estimates[1].gpu_bytes, 84u + 16u + 4 * 8u + 4 * 4u + 272u);
  EXPECT_EQ(state().job_estimates[1].gpu_alignment, 64u);
  EXPECT_EQ(state().internal_programs[80], nullptr);
  EXPECT_EQ(state().internal_programs[81], nullptr);
}

}  // namespace
}  // namespace quor::vulkan
