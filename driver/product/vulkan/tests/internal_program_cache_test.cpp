// The device's own programs: compiled once per key, found again, and absent after a failed compile.
#include "vulkan/src/resources/internal_program_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

// The layout leaves out local_size_z, which GLSL takes as 1, so the record of this program must
// report a local size of 8, 4, 1.
constexpr std::string_view kDoubler = R"(#version 310 es
layout(local_size_x = 8, local_size_y = 4) in;
layout(std430, binding = 0) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] *= 2u; }
)";
constexpr std::string_view kBroken = "#version 310 es\nvoid main() { undeclared = 1; }\n";

// Keys below kInternalProgramIds are the device's prebuilt programs, which it holds from the start.
constexpr uint64_t kFirstKey = kInternalProgramIds;

class InternalProgramCache : public ::testing::Test {
 protected:
  internal_program_cache& cache() { return *device->program_cache; }
  // Counts only what a test has added, by leaving out the prebuilt programs that the cache holds
  // from the start. Both terms are unsigned, so the result has meaning only while the cache holds
  // at least the whole table.
  size_t added_programs() { return cache().program_count() - internal_program_table().size(); }

  test::OpenDevice device;
};

TEST_F(InternalProgramCache, AKeyIsCompiledOnceAndFoundAgain) {
  EXPECT_EQ(cache().find(kFirstKey + 7), nullptr);
  const program_record* first = nullptr;
  ASSERT_EQ(cache().compile_glsl(kFirstKey + 7, kDoubler, shader_stage::compute, first), Result::Ok);
  ASSERT_NE(first, nullptr);
  const stage_program* compute = first->entry(program_kind::kCompute);
  ASSERT_NE(compute, nullptr);
  EXPECT_NE(compute->facts.code_address, 0u);
  EXPECT_EQ(first->local_size, (std::array<uint32_t, 3>{8, 4, 1}));
  EXPECT_EQ(cache().find(kFirstKey + 7), first);
  // Another build of the key gives the program that the cache keeps.
  const program_record* again = nullptr;
  // The out pointer starts at null again, so equality with the first record shows that this call
  // filled it in.
  ASSERT_EQ(cache().compile_glsl(kFirstKey + 7, kDoubler, shader_stage::compute, again), Result::Ok);
  EXPECT_EQ(again, first);
  EXPECT_EQ(added_programs(), 1u);
}

TEST_F(InternalProgramCache, KeysThatDifferKeepTheirOwnPrograms) {
  const program_record* low = nullptr;
  const program_record* high = nullptr;
  ASSERT_EQ(cache().compile_glsl(kFirstKey + 1, kDoubler, shader_stage::compute, low), Result::Ok);
  // The shift binds before the or, so the key is 2^40 + 1. Cut to 32 bits it would be 1, which
  // lies in the range of the prebuilt programs, so this also checks that the whole 64-bit key is
  // kept.
  ASSERT_EQ(cache().compile_glsl(uint64_t{1} << 40 | 1, kDoubler, shader_stage::compute, high), Result::Ok);
  EXPECT_NE(low, high);
  EXPECT_EQ(cache().find(kFirstKey + 1), low);
  EXPECT_EQ(cache().find(uint64_t{1} << 40 | 1), high);
  // Both keys were built from the same text and still count as two: records are told apart by key,
  // not by source.
  EXPECT_EQ(added_programs(), 2u);
}

TEST_F(InternalProgramCache, AFailedCompileLeavesTheKeyAbsent) {
  const program_record* program = nullptr;
  EXPECT_EQ(cache().compile_glsl(kFirstKey + 3, kBroken, shader_stage::compute, program), Result::BadInput);
  EXPECT_EQ(program, nullptr);
  EXPECT_EQ(cache().find(kFirstKey + 3), nullptr);
  // The key that failed must stay usable: good source under the same key compiles, and is then
  // found.
  ASSERT_EQ(cache().compile_glsl(kFirstKey + 3, kDoubler, shader_stage::compute, program), Result::Ok);
  EXPECT_EQ(cache().find(kFirstKey + 3), program);
}

TEST_F(InternalProgramCache, AContainerCompiledAlreadyIsAdopted) {
  // The scratch allocator is declared before the compiled stage, so it is destroyed after it.
  scratch_allocator scratch;
  scratch.init_host(device->device_callbacks, device->device_callbacks);
  compiled_stage compiled;
  ASSERT_EQ(pipeline_compile_stage(kDoubler, shader_stage::compute, compiled, scratch), Result::Ok);
  const program_record* program = nullptr;
  ASSERT_EQ(cache().add_binary(kFirstKey + 42, *compiled.container, shader_stage::compute, program), Result::Ok);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(cache().find(kFirstKey + 42), program);
  // The container's code is the same as a compile's: one upload serves both.
  const program_record* compiled_again = nullptr;
  ASSERT_EQ(cache().compile_glsl(kFirstKey + 43, kDoubler, shader_stage::compute, compiled_again), Result::Ok);
  // The keys differ, and so do their entries in the cache, yet both records point at one code
  // address.
  EXPECT_EQ(compiled_again->entry(program_kind::kCompute)->facts.code_address,
            program->entry(program_kind::kCompute)->facts.code_address);
}

TEST_F(InternalProgramCache, ThreadsThatBuildOneKeyEndWithOneProgram) {
  // Each thread writes its own element of this array, so the results need no lock; only the cache
  // is shared.
  std::array<const program_record*, 4> programs{};
  std::vector<std::thread> threads;
  for (const program_record*& program : programs)
    threads.emplace_back(
        [&] { EXPECT_EQ(cache().compile_glsl(kFirstKey + 9, kDoubler, shader_stage::compute, program), Result::Ok); });
  // The joins must come before the results are read, since the threads hold references into the
  // array.
  for (std::thread& thread : threads) thread.join();
  for (const program_record* program : programs) EXPECT_EQ(program, programs[0]);
  EXPECT_EQ(added_programs(), 1u);
}

}  // namespace
}  // namespace quor::vulkan
