/*
 * Checks how internal_programs_create walks a table of prebuilt programs, with a recorder in the
 * place of the program cache. The helper create wraps the recorder in the callback that the
 * function calls for each entry, and the recorder notes keys and stages and hands back a distinct
 * pointer for each key. The tests then compare those notes with the array of programs that was
 * filled in. They cover a good table, a failure part of the way through, and tables that must be
 * refused before the first call.
 */
#include "vulkan/src/resources/internal_programs.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::vulkan {
namespace {

using enum internal_program;

// The entries made here all share these bytes, and the recorder compares only their address, so
// they need not form a real binary.
constexpr uint8_t kBinary[] = {1, 2, 3};

// Stands in for the program cache: records what it was given, and fails at the call numbered `fail_at`.
struct recording_cache {
  std::vector<uint64_t> keys;
  std::vector<shader_stage> stages;
  // The default is a count that is never reached, so a recorder does not fail unless a test sets
  // this.
  size_t fail_at = SIZE_MAX;
  // One element for each program number, used only for its address. The vector must not be resized
  // once addresses have been handed out.
  std::vector<int> programs = std::vector<int>(kInternalProgramIds);

  Result add(uint64_t key, std::span<const uint8_t> binary, shader_stage stage, const program_record*& out) {
    EXPECT_EQ(binary.data(), kBinary);
    // The number of keys recorded is the number of calls that succeeded, so a value of 1 fails the
    // second call. The failing call records nothing and leaves the out pointer alone.
    if (keys.size() == fail_at) return Result::OutOfMemory;
    keys.push_back(key);
    stages.push_back(stage);
    out = reinterpret_cast<const program_record*>(&programs[key]);
    return Result::Ok;
  }
};

Result create(std::span<const internal_program_entry> table, recording_cache& cache, internal_program_array& out) {
  return internal_programs_create(
      table,
      [&](uint64_t key, std::span<const uint8_t> binary, shader_stage stage, const program_record*& program) {
        return cache.add(key, binary, stage, program);
      },
      out);
}

constexpr internal_program_entry entry(internal_program id, shader_stage stage = shader_stage::compute) {
  return {id, stage, "", kBinary};
}

TEST(InternalPrograms, EachProgramIsAddedUnderItsNumberInOrder) {
  const internal_program_entry table[] = {entry(BEGIN_SUBPASS_DEFAULT), entry(BLIT_IMAGE_DEPTH, shader_stage::fragment),
                                          entry(FILL_BUFFER_DEFAULT), entry(XFB_PREPARE_DEFAULT)};
  recording_cache cache;
  internal_program_array programs{};
  ASSERT_EQ(create(table, cache, programs), Result::Ok);
  // The numbers pin the values of the four enumerators, which serve both as cache keys and as
  // places in the array.
  EXPECT_EQ(cache.keys, (std::vector<uint64_t>{0, 23, 50, 124}));
  EXPECT_EQ(cache.stages[1], shader_stage::fragment);
  for (unsigned number = 0; number < kInternalProgramIds; ++number) {
    const bool listed = number == 0 || number == 23 || number == 50 || number == 124;
    EXPECT_EQ(programs[number], listed ? reinterpret_cast<const program_record*>(&cache.programs[number]) : nullptr)
        << number;
  }
}

// The programs before the failing one stay; none after it is added.
TEST(InternalPrograms, TheFirstFailureIsReturned) {
  const internal_program_entry table[] = {entry(COPY_BUFFER_DEFAULT), entry(DISPATCH_INDIRECT_DEFAULT),
                                          entry(FILL_BUFFER_DEFAULT)};
  recording_cache cache;
  cache.fail_at = 1;
  internal_program_array programs{};
  EXPECT_EQ(create(table, cache, programs), Result::OutOfMemory);
  // The first program has number 27. The second, number 42, fails, and number 50 is never asked
  // for.
  EXPECT_EQ(cache.keys, (std::vector<uint64_t>{27}));
  EXPECT_NE(programs[27], nullptr);
  EXPECT_EQ(programs[42], nullptr);
  EXPECT_EQ(programs[50], nullptr);
}

TEST(InternalPrograms, ATableOutOfOrderOrWithAnotherStageIsRefusedWhole) {
  // In order: descending numbers, the same number twice, a number one past the last, and a stage
  // that is neither compute nor fragment.
  const std::vector<std::vector<internal_program_entry>> tables = {
      {entry(FILL_BUFFER_DEFAULT), entry(COPY_BUFFER_DEFAULT)},
      {entry(FILL_BUFFER_DEFAULT), entry(FILL_BUFFER_DEFAULT)},
      {entry(FILL_BUFFER_DEFAULT), entry(static_cast<internal_program>(kInternalProgramIds))},
      {entry(FILL_BUFFER_DEFAULT, shader_stage::vertex)},
  };
  for (const std::vector<internal_program_entry>& table : tables) {
    recording_cache cache;
    internal_program_array programs{};
    EXPECT_EQ(create(table, cache, programs), Result::BadInput);
    // The first three tables begin with a good entry, and even that one is not added: the whole
    // table is checked before the first call.
    EXPECT_TRUE(cache.keys.empty());
  }
}

}  // namespace
}  // namespace quor::vulkan
