// Failing each allocation of the compiler's own, in turn. Before LLVM the failure unwinds; inside LLVM, which is not
// exception-safe, the compile's memory reserve takes it, and the compile finishes and reports it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "compiler/shader/api/tests/test_compile.h"

namespace {

// How many more allocations succeed; negative for all of them.
std::atomic<long> allocations_left{-1};

// Whether the allocation that failed was one that may not give null. A caller that asked for null instead, as the
// standard library's temporary buffers do, may make up for the failure and succeed.
std::atomic<bool> failed_throwing{false};

// As the standard's operator new does, a failure calls the new-handler and tries again, until there is none.
void* allocate(size_t size, size_t alignment = alignof(std::max_align_t), bool may_give_null = false) {
  for (;;) {
    const bool fails = allocations_left.load(std::memory_order_relaxed) >= 0 && allocations_left-- == 0;
    if (fails && !may_give_null) failed_throwing = true;
    void* block =
        fails ? nullptr
              : std::aligned_alloc(alignment, (std::max<size_t>(size, 1) + alignment - 1) / alignment * alignment);
    if (block) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(size_t size, size_t alignment = alignof(std::max_align_t)) noexcept {
  try {
    return allocate(size, alignment, true);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The blocks of the compiler's allocation callbacks that are not yet freed.
std::atomic<long> live_blocks{0};

void* counted_alloc(uint32_t bytes) {
  void* block = std::malloc(bytes);
  if (block) ++live_blocks;
  return block;
}

void counted_free(void* block) {
  if (block) --live_blocks;
  std::free(block);
}

}  // namespace

// Every form, so that each block is freed as it was allocated.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, std::align_val_t alignment) { return allocate(size, size_t(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return allocate(size, size_t(alignment)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, size_t(alignment));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace quor::test {
namespace {

// Compiles the shaders of a program through `stages` with the `failing`-th allocation failing, from `first` in
// steps of `stride`, until a compile has no allocation left to fail: each failure of an allocation that may not give
// null must give 2 or 3, every compile must end without a crash, and none may leave the callbacks' blocks behind once
// the results are freed. Gives the number of failures swept.
//
// The process's tables that are built once, on first use, are built by a compile before the sweep: otherwise every
// compile after the first successful one would make fewer allocations than the one before it, and the sweep would
// step over as many allocations as the tables took.
struct Program {
  std::vector<Source> sources;
  bool spirv_input = false;
};

long sweep_failures(uint32_t stages, long first, long stride, const Program& program) {
  const cmpbe_compiler_desc desc{
      .alloc = counted_alloc, .free = counted_free, .spirv_input = program.spirv_input, .single_threaded = true};
  std::vector<const void*> sources;
  std::vector<uint64_t> lengths;
  std::vector<cmpbe_shader_kind> kinds;
  for (const Source& source : program.sources) {
    sources.push_back(source.bytes.data());
    lengths.push_back(source.bytes.size());
    kinds.push_back(source.kind);
  }
  const cmpbe_variant_request variant{};
  // Whether the last compile's results say why, in the log of one of its shaders.
  bool explained = false;
  const auto compile = [&] {
    cmpbe_compile_result* results = nullptr;
    const cmpbe_result result = cmpbe_v2_compile_multiple_shaders(&desc, kinds.size(), sources.data(), lengths.data(),
                                                                  nullptr, kinds.data(), stages, 1, &variant, &results);
    explained = false;
    for (size_t shader = 0; results && shader < kinds.size(); ++shader) {
      if (results[shader].log && results[shader].log[0] != '\0') explained = true;
    }
    cmpbe_v2_free_compilation_result(results);
    return result;
  };
  EXPECT_EQ(compile(), CMPBE_OK);
  EXPECT_EQ(live_blocks.exchange(0), 0);
  long swept = 0;
  for (long failing = first;; failing += stride, ++swept) {
    allocations_left = failing;
    failed_throwing = false;
    const cmpbe_result result = compile();
    const bool failed_one = allocations_left < 0;
    allocations_left = -1;
    EXPECT_EQ(live_blocks.exchange(0), 0) << "blocks left after failing allocation " << failing;
    if (!failed_one) {
      EXPECT_EQ(result, CMPBE_OK);
      return swept;
    }
    if (failed_throwing) {
      EXPECT_TRUE(result == CMPBE_OUT_OF_MEMORY || result == CMPBE_FAILED) << failing << ": " << result;
      // A compile that failed for want of memory says so, or the user learns nothing of why.
      EXPECT_TRUE(result != CMPBE_FAILED || explained) << "no log line after failing allocation " << failing;
    } else {
      EXPECT_TRUE(result == CMPBE_OK || result == CMPBE_OUT_OF_MEMORY || result == CMPBE_FAILED)
          << failing << ": " << result;
    }
    if (testing::Test::HasFailure()) return swept;
  }
}

// Made when a test runs: the sample sources are globals of another file.
Program sample() { return {{kSampleVertex, kSampleFragment}}; }

TEST(AllocationFailure, AnyAllocationBeforeLlvmMayFail) { sweep_failures(CMPBE_STAGES_COMPILE, 0, 1, sample()); }

TEST(AllocationFailure, AnyAllocationOfASpirvCompileMayFail) {
  for (const Source& module : kSpirvModules) sweep_failures(CMPBE_STAGES_ALL, 0, 1, {{module}, true});
  // Those of shaders of every stage: every allocation before code generation, and every 97th of a whole compile.
  constexpr long kStride = 97;
  for (const auto& [name, module] : spirv_shader_modules()) {
    SCOPED_TRACE(name);
    sweep_failures(CMPBE_STAGES_COMPILE, 0, 1, {{module}, true});
    sweep_failures(CMPBE_STAGES_ALL, 0, kStride, {{module}, true});
  }
}

// Code generation included. Every 97th allocation is failed, or as the environment says, so that a run can sweep all
// of them or share the sweep out.
TEST(AllocationFailure, AnyAllocationOfAWholeCompileMayFail) {
  constexpr long kDefaultStride = 97;
  const char* stride = std::getenv("QUOR_TEST_ALLOCATION_STRIDE");
  const char* first = std::getenv("QUOR_TEST_ALLOCATION_START");
  const long swept = sweep_failures(CMPBE_STAGES_ALL, first ? std::atol(first) : 0,
                                    stride ? std::max(1l, std::atol(stride)) : kDefaultStride, sample());
  std::printf("%ld failures swept\n", swept);
}

// An application's own new-handler has the failures outside code generation, and is the one in place after the
// compiles; inside code generation the reserve still takes the first failure.
std::atomic<long> application_handler_calls{0};
void application_handler() {
  ++application_handler_calls;
  throw std::bad_alloc();
}

TEST(AllocationFailure, AnApplicationsNewHandlerStaysInPlace) {
  constexpr long kStride = 97;
  const std::new_handler before = std::set_new_handler(application_handler);
  application_handler_calls = 0;
  sweep_failures(CMPBE_STAGES_ALL, 0, kStride, sample());
  EXPECT_EQ(std::get_new_handler(), application_handler);
  EXPECT_GT(application_handler_calls, 0);
  std::set_new_handler(before);
}

}  // namespace
}  // namespace quor::test
