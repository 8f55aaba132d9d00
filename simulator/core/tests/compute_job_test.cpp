/*
 * Runs small shaders, written as assembly text, and checks the words they leave in memory or the
 * text of the fault they end in. The tests are instantiated for two routes, hidden behind
 * ComputeMachine. `compute` appends the clauses that store r0 and expects no fault; a test that
 * expects one calls `run` itself. Bodies find the global id in r60, the local id in r55, the
 * address of the result in u0 and an optional argument in u1.
 */
#include <gmock/gmock.h>

#include <numeric>

#include "simulator/core/tests/compute_machine.h"

namespace quor::sim {
namespace {

using testing::AllOf;
using testing::HasSubstr;

enum class Route { Direct, CommandRuntime };

// Each job runs on the shader core directly, with four host threads, and through the command runtime.
class ComputeJobTest : public testing::TestWithParam<Route> {
 protected:
  ComputeJobTest() {
    if (GetParam() == Route::Direct)
      machine_ = std::make_unique<DirectMachine>();
    else
      machine_ = std::make_unique<RuntimeMachine>();
  }

  template <typename T>
  std::span<T> allocate(size_t count) {
    return machine_->allocate<T>(count);
  }
  template <typename T>
  uint64_t upload(const std::vector<T>& values) {
    return machine_->upload(values);
  }
  template <typename T>
  static uint64_t address_of(std::span<T> memory) {
    return ComputeMachine::address_of(memory);
  }
  std::string run(const std::string& text, const std::vector<uint64_t>& uniforms, uint32_t local_size,
                  uint32_t groups = 1) {
    return machine_->run(text, uniforms, local_size, groups);
  }

  // Runs `body` with the global id in r60, then stores r0 in that element of the result.
  std::span<uint32_t> compute(const std::string& body, uint32_t local_size, uint32_t groups = 1, uint64_t u1 = 0) {
    std::span<uint32_t> output = allocate<uint32_t>(local_size * groups);
    EXPECT_EQ(run(body + kStoreResult, {address_of(output), u1}, local_size, groups), "");
    return output;
  }

  // Whatever the environment says: the route through the command runtime is steered by the simulator's controls.
  void set_strict(bool strict) {
    if (GetParam() == Route::Direct)
      static_cast<DirectMachine&>(*machine_).machine.environment.strict = strict;
    else
      control::set_strict(strict);
  }

  // Overwrites r1 with the byte offset, id * 4, so a body returns its value in r0 and must leave
  // r60 intact: thread 5 stores at u0 + 20. Bodies also use the label `done` as a jump target and
  // a return address.
  static constexpr const char* kStoreResult = R"(
    done: {
      LSHIFT_I32 r1, r60, 2
      *NOP
      STORE_I32 r0, u0, u0.w1, r1
    }
    { end }
  )";

 protected:
  std::unique_ptr<ComputeMachine> machine_;
};

INSTANTIATE_TEST_SUITE_P(Routes, ComputeJobTest, testing::Values(Route::Direct, Route::CommandRuntime),
                         [](const testing::TestParamInfo<Route>& info) {
                           return info.param == Route::Direct ? "Direct" : "CommandRuntime";
                         });

// Both loads read the same element, so the sum is twice the input. `wait` goes into the header of
// the second clause, where wait(1) covers the load of r0 before the last clause adds it.
std::string vector_add(const std::string& wait) {
  return R"(
    { slot(1)
      LSHIFT_I32 r2, r60, 2
      *NOP
      LOAD_I32 r0, u1, u1.w1, r2
    }
    { slot(2) wait(2) )" +
         wait + R"(
      LOAD_I32 r3, u1, u1.w1, r2
    }
    {
      IADD_I32 r0, r0, r3
    }
  )";
}

TEST_P(ComputeJobTest, AddsVectorsOverManyGroupsOfOddSize) {
  // Groups of 13 do not fill their last warp, and the values start at 5 so that a result left at
  // zero cannot pass.
  std::vector<uint32_t> input(13 * 100);
  std::iota(input.begin(), input.end(), 5);
  std::span<uint32_t> output = compute(vector_add("wait(1)"), 13, 100, upload(input));
  for (size_t index = 0; index < input.size(); ++index) ASSERT_EQ(output[index], 2 * input[index]);
}

TEST_P(ComputeJobTest, StrictModeCatchesAMissingWait) {
  std::vector<uint64_t> uniforms = {address_of(allocate<uint32_t>(8)), address_of(allocate<uint32_t>(8))};
  set_strict(true);
  EXPECT_THAT(run(vector_add("") + kStoreResult, uniforms, 8), HasSubstr("uses r0 without a wait"));
  set_strict(false);
  EXPECT_EQ(run(vector_add("") + kStoreResult, uniforms, 8), "");
  control::reset();
}

// A wait for a slot covers the message last issued on it: one that a later message took the slot from before its wait
// can no longer be waited for.
TEST_P(ComputeJobTest, StrictModeCatchesASlotTakenBeforeItsWait) {
  // With wait(1) in the first clause, r0 has arrived before slot 1 is used again. Without it, the
  // wait in the second clause covers the load of r3 alone, and the addition uses an r0 that was
  // not waited for.
  const auto two_loads_on_one_slot = [](const std::string& wait) {
    return R"(
    { slot(1) )" +
           wait + R"(
      LSHIFT_I32 r2, r60, 2
      *NOP
      LOAD_I32 r0, u1, u1.w1, r2
    }
    { slot(1) wait(1)
      LOAD_I32 r3, u1, u1.w1, r2
    }
    {
      IADD_I32 r0, r0, r3
    }
  )" + std::string(kStoreResult);
  };
  std::vector<uint64_t> uniforms = {address_of(allocate<uint32_t>(8)), address_of(allocate<uint32_t>(8))};
  set_strict(true);
  EXPECT_EQ(run(two_loads_on_one_slot("wait(1)"), uniforms, 8), "");
  EXPECT_THAT(run(two_loads_on_one_slot(""), uniforms, 8),
              AllOf(HasSubstr("uses r0 of the message of the clause at"), HasSubstr("reused before the wait for it")));
  control::reset();
}

// Until its wait a message may still read or write its memory, and a store may not have reached memory yet.
TEST_P(ComputeJobTest, StrictModeHoldsMemoryUntilTheWait) {
  struct Case {
    const char* program;
    const char* fault;
  };
  // The programs all store on slot 1. The first then loads in a clause that waits for slot 0
  // alone, the second reaches a barrier with the store still pending, and the third waits for slot
  // 1 in the storing clause and must pass.
  const Case kCases[] = {
      {R"(
    { slot(1)
      LSHIFT_I32 r2, r55, 2
      *NOP
      STORE_I32.wgl r60, r2, _, _
    }
    { wait(0)
      LOAD_I32.wgl r0, r2, _, _
    }
  )",
       "uses memory without a wait for the message of the clause at"},
      {R"(
    { slot(1)
      LSHIFT_I32 r2, r55, 2
      *NOP
      STORE_I32.wgl r60, r2, _, _
    }
    { slot(7) wait(7)
      MOV_I32 r0, 0
      BARRIER
    }
  )",
       "reaches a barrier before the message of the clause at"},
      {R"(
    { slot(1) wait(1)
      LSHIFT_I32 r2, r55, 2
      *NOP
      STORE_I32.wgl r60, r2, _, _
    }
    { wait(0)
      LOAD_I32.wgl r0, r2, _, _
    }
  )",
       ""},
  };
  std::span<uint32_t> output = allocate<uint32_t>(8);
  control::set_strict(true);
  if (GetParam() == Route::Direct) static_cast<DirectMachine&>(*machine_).machine.environment.strict = true;
  for (const Case& each : kCases) {
    const std::string fault = run(each.program + std::string(kStoreResult), {address_of(output)}, 8);
    // An empty text needs the exact comparison, as HasSubstr("") would accept whatever fault came
    // back.
    if (*each.fault) {
      EXPECT_THAT(fault, HasSubstr(each.fault)) << each.program;
    } else {
      EXPECT_EQ(fault, "") << each.program;
    }
  }
  control::reset();
}

// The moments at which stores reach memory differ from seed to seed; code that waits for them gives the same results.
TEST_P(ComputeJobTest, StoresThatAreWaitedForGiveTheSameResultsUnderEachSeed) {
  if (GetParam() != Route::Direct) GTEST_SKIP() << "the seed comes from the environment on that route";
  TestMachine& machine = static_cast<DirectMachine&>(*machine_).machine;
  machine.environment.strict = true;
  for (uint32_t seed : {1u, 2u, 3u}) {
    machine.environment.message_seed = seed;
    // Each thread stores its id and, after the barrier, loads that of its neighbour: thread 6
    // stores at byte 24, flips bit 2 to get 28, and reads the 7 that thread 7 put there. The wait
    // for slot 1 before the barrier is what makes this independent of the seed.
    std::span<uint32_t> output = compute(R"(
    { slot(1)
      LSHIFT_I32 r2, r55, 2
      *NOP
      STORE_I32.wgl r60, r2, _, _
    }
    { wait(1)
      XOR_I32 r4, r2, 4
    }
    { slot(7) wait(7)
      BARRIER
    }
    { wait(0)
      LOAD_I32.wgl r0, r4, _, _
    }
  )",
                                         16);
    for (uint32_t id = 0; id < output.size(); ++id) ASSERT_EQ(output[id], id ^ 1) << "seed " << seed;
  }
}

TEST_P(ComputeJobTest, LanesLeaveALoopOneByOneAndMeetAgain) {
  // Thread 0 branches past the loop, as its count would otherwise wrap below zero. The others add
  // id, id - 1 and so on down to 1, so the lanes of a warp leave after different numbers of turns.
  std::span<uint32_t> output = compute(R"(
    {
      MOV_I32 r0, 0
      *MOV_I32 r2, r60
      BRANCHZ_I32.eq r2, joined
    }
    loop: {
      IADD_I32 r0, r0, r2
      ISUB_I32 r2, r2, 1
      BRANCHZ_I32.ne r2, loop
    }
    joined: {
      WMASK r3, 1
      LSHIFT_I32 r3, r3, 16
      OR_I32 r0, r0, r3
    }
  )",
                                       24);
  // Thread 3 gets 3 + 2 + 1 = 6. The upper half is the lane mask taken after the loop, where 0xff
  // shows eight lanes together again. The largest sum, 276, stays clear of those bits.
  for (uint32_t id = 0; id < 24; ++id) EXPECT_EQ(output[id], id * (id + 1) / 2 | 0xff0000);
}

TEST_P(ComputeJobTest, ReducesThroughWorkGroupMemoryWithBarriers) {
  // Each step adds the value of the partner whose byte offset differs in one bit, from 128 down to
  // 4, so six steps gather 64 threads. The first barrier lets the partner's store land before the
  // load; the second keeps the next store from overwriting a value that the partner has yet to
  // read.
  std::span<uint32_t> output = compute(R"(
    { wait(0)
      LSHIFT_I32 r2, r55, 2
      MOV_I32 r0, r60
      MOV_I32 r3, 128
      *NOP
      STORE_I32.wgl r0, r2, _, _
    }
    step: { slot(7) wait(7)
      XOR_I32 r4, r2, r3
      BARRIER
    }
    { wait(0)
      LOAD_I32.wgl r5, r4, _, _
    }
    { slot(7) wait(7)
      IADD_I32 r0, r0, r5
      BARRIER
    }
    { wait(0)
      STORE_I32.wgl r0, r2, _, _
      RSHIFT_I32 r3, r3, 1
      *NOP
      BRANCH_U32.ge r3, 4, step
    }
  )",
                                       64, 9);
  // The sum of the ids in a group is 64 times its first id plus 0 + 1 + ... + 63 = 2016. Group 1
  // gives 64 * 64 + 2016 = 6112.
  for (uint32_t id = 0; id < output.size(); ++id) ASSERT_EQ(output[id], id / 64 * 64 * 64 + 63 * 32);
}

TEST_P(ComputeJobTest, AtomicsCountEveryThreadOnce) {
  std::span<uint64_t> counter = allocate<uint64_t>(1);
  // Starts 256 below 2^32, so the 6400 additions carry into the upper word.
  counter[0] = 0xffffff00;
  std::span<uint32_t> tickets = compute(R"(
    { wait(0)
      MOV_I32 r0, 1
      MOV_I32 r1, 0
      *NOP
      ATOM_RETURN_I64.aadd r0, r0, u1, u1.w1, _
    }
  )",
                                        32, 200, address_of(counter));
  EXPECT_EQ(counter[0], 0xffffff00ull + tickets.size());
  EXPECT_EQ(std::set(tickets.begin(), tickets.end()).size(), tickets.size());
}

// Two groups of a task's size run on two host threads. The first stores a word plainly, the second swaps it by
// compare-exchange: nothing orders them, but each access is whole, and none is a data race of the simulator's own.
TEST_P(ComputeJobTest, PlainStoresMeetCompareExchangesOnOneWord) {
  constexpr uint32_t kStored = 0x11111111, kSwapped = 0x22222222;
  std::span<uint32_t> word = allocate<uint32_t>(1);
  for (bool strict : {false, true}) {
    set_strict(strict);
    word[0] = 0;
    std::span<uint32_t> seen = compute(R"(
    {
      MOV_I32 r2, 200
      MOV_I32 r0, 0
      BRANCH_U32.ge r60, 256, swap
    }
    store: { slot(1) wait(1)
      MOV_I32 r3, 0x11111111
      *NOP
      STORE_I32 r3, u1, u1.w1, _
    }
    {
      ISUB_I32 r2, r2, 1
      BRANCHZ_I32.ne r2, store
    }
    {
      JUMP done
    }
    swap: { wait(0)
      MOV_I32 r0, 0x22222222
      MOV_I32 r1, 0x11111111
      *NOP
      ACMPXCHG_I32 r0, r0, u1, u1.w1, _
    }
    {
      ISUB_I32 r2, r2, 1
      BRANCHZ_I32.ne r2, swap
    }
  )",
                                       256, 2, address_of(word));
    EXPECT_THAT(word[0], testing::AnyOf(kStored, kSwapped)) << "strict " << strict;
    // The second group keeps what its last exchange returned, which is 0 if that ran before the
    // first store. A mixture of the two patterns would show a torn access.
    EXPECT_THAT(seen.subspan(256), testing::Each(testing::AnyOf(0u, kStored, kSwapped))) << "strict " << strict;
  }
  control::reset();
}

// Accesses of odd width or alignment go to memory in aligned pieces, and move their own bytes alone.
TEST_P(ComputeJobTest, OddWidthsAndOffsetsMoveTheirOwnBytes) {
  // The base address is moved by 3, and the load adds 1 to its offset. A thread thus writes bytes
  // 3 to 8 of its stride and reads bytes 4 to 6, which hold 0x22, 0x33 and 0x44.
  constexpr unsigned kStride = 16, kStoredAt = 3, kLoadedAt = kStoredAt + 1;
  constexpr uint8_t kUntouched = 0xee;
  std::span<uint8_t> bytes = allocate<uint8_t>(kWarpWidth * kStride);
  std::ranges::fill(bytes, kUntouched);
  std::span<uint32_t> loaded = compute(R"(
    {
      LSHIFT_I32 r2, r60, 4
      MOV_I32 r4, 0x44332211
      MOV_I32 r5, 0x6655
    }
    { wait(0)
      IADD_I32 r3, r2, 1
      *NOP
      STORE_I48 r4, u1, u1.w1, r2
    }
    { wait(0)
      LOAD_I24 r0, u1, u1.w1, r3
    }
  )",
                                       kWarpWidth, 1, address_of(bytes) + kStoredAt);
  const std::vector<uint8_t> kStored = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    std::vector<uint8_t> expected(kStride, kUntouched);
    std::ranges::copy(kStored, expected.begin() + kStoredAt);
    EXPECT_THAT(bytes.subspan(lane * kStride, kStride), testing::ElementsAreArray(expected)) << "lane " << lane;
    // Zeroed because just three bytes are copied in: the top byte of the loaded register must be
    // 0, as in 0x00443322.
    uint32_t word = 0;
    std::memcpy(&word, &bytes[lane * kStride + kLoadedAt], 3);
    EXPECT_EQ(loaded[lane], word) << "lane " << lane;
  }
}

TEST_P(ComputeJobTest, AWarpMaySpinOnALaterOne) {
  // The first warp cannot raise the maximum to 15 itself and spins until thread 15, in the later
  // warp, has added its id. The test would not end if a warp had to finish before the next began.
  std::span<uint32_t> output = compute(R"(
    { wait(0)
      MOV_I32 r0, r55
      *NOP
      ATOM_I32.aumax.wgl r0, 0, 0, _
    }
    spin: { wait(0)
      LOAD_I32.wgl r0, 0, _, _
    }
    {
      BRANCH_U32.ne r0, 15, spin
    }
  )",
                                       16);
  EXPECT_THAT(output, testing::Each(15));
}

TEST_P(ComputeJobTest, CallsAFunctionThatUsesItsStack) {
  // r48 holds `done` as the return address. The function stores the id at byte 60 of the stack
  // with .tl and loads it back through the upper address word 0xfff00000, so both ways must reach
  // the same memory.
  std::span<uint32_t> output = compute(R"(
    {
      MOV_I32 r48, done
      JUMP square
    }
    square: { staging_barrier wait(0)
      STORE_I32.tl r60, 60, _, _
    }
    { wait(0)
      LOAD_I32 r0, 60, 0xfff00000, _
    }
    {
      IMUL_I32 r0, r0, r0
      JUMP r48
    }
  )",
                                       16);
  for (uint32_t id = 0; id < 16; ++id) EXPECT_EQ(output[id], id * id);
}

TEST_P(ComputeJobTest, TheAddPipeSeesRegistersAsTheyWereBeforeItsTuple) {
  std::span<uint32_t> output = compute(R"(
    {
      *MOV_I32 r0:t0, r60
      *IMUL_I32 r0:t1, t0, 100
      +IADD_I32 _:t2, t0, t1
      *MOV_I32 r0, t2
    }
  )",
                                       8);
  // For id 3, t0 is 3, t1 is 300 and the sum is 303. If the add pipe saw the product that its own
  // tuple puts in r0, it would give 600.
  for (uint32_t id = 0; id < 8; ++id) EXPECT_EQ(output[id], 101 * id);
}

TEST_P(ComputeJobTest, OnlyTheRobustnessAddressesMayBeInvalid) {
  // `compute` checks that neither access faults; the load must then read 0 although ids were
  // stored.
  EXPECT_THAT(
      compute("{ wait(0)\n STORE_I32 r60, 0, 0x88000000, _\n}\n{ wait(0)\n LOAD_I32 r0, r60, 0x80000000, _\n}", 8),
      testing::Each(0));
  EXPECT_NE(run("{ end\n LOAD_I32 r0, 16, _, _\n}", {}, 1), "");
  EXPECT_THAT(run("{ end\n LOAD_I32.tl r0, 62, _, _\n}", {}, 1), HasSubstr("the stack"));
  EXPECT_THAT(run("{ end\n ATEST r0, r0, r1, _\n}", {}, 1), HasSubstr("outside a fragment job"));
}

}  // namespace
}  // namespace quor::sim
