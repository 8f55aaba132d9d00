#include <gtest/gtest.h>

#include <algorithm>

#include "simulator/core/execution/scoreboard.h"

namespace quor::sim {
namespace {

using gpu::isa::ClauseHeader;

constexpr unsigned kSlot = 1, kOtherSlot = 2;
constexpr unsigned kClausesAtMost = 64;
constexpr uint8_t kStored = 0x5a;

// The number of clauses without a wait after which each of the stores of two clauses has reached memory.
std::pair<unsigned, unsigned> moments_of_two_stores(uint32_t seed) {
  std::array<uint8_t, 2> memory{};
  std::array<DeferredStore, 2> stores;
  for (unsigned index = 0; index < stores.size(); ++index)
    stores[index] = {.host = &memory[index], .bytes = {kStored}, .size = 1};
  RegisterFile registers{};
  Scoreboard scoreboard;
  scoreboard.start(seed);
  for (unsigned index = 0; index < stores.size(); ++index) {
    ClauseHeader storing;
    storing.set(ClauseHeader::kDependencySlot, index == 0 ? kSlot : kOtherSlot);
    scoreboard.retire(storing, {.stores = std::span(&stores[index], 1)}, 1, 0x100 + 0x10 * index, registers);
  }
  std::array<unsigned, 2> moments{kClausesAtMost, kClausesAtMost};
  for (unsigned clause = 0; clause < kClausesAtMost; ++clause) {
    for (unsigned index = 0; index < memory.size(); ++index) {
      if (memory[index] == kStored) moments[index] = std::min(moments[index], clause);
    }
    scoreboard.retire(ClauseHeader(), {}, 1, 0x200 + clause, registers);
  }
  return {moments[0], moments[1]};
}

// A store that no clause waits for reaches memory, where other warps see it, at a moment that the seed draws, so the
// seed chooses the order in which stores complete; the wait for its slot completes it.
TEST(Scoreboard, StoresCompleteInAnOrderOfTheSeed) {
  bool first_is_first = false, second_is_first = false;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    auto [first, second] = moments_of_two_stores(seed);
    EXPECT_LT(std::max(first, second), kClausesAtMost) << "seed " << seed;
    EXPECT_EQ(moments_of_two_stores(seed), std::pair(first, second)) << "seed " << seed;
    first_is_first |= first < second;
    second_is_first |= second < first;
  }
  EXPECT_TRUE(first_is_first && second_is_first);

  uint8_t memory = 0;
  DeferredStore store{.host = &memory, .bytes = {kStored}, .size = 1};
  RegisterFile registers{};
  Scoreboard scoreboard;
  scoreboard.start(1);
  ClauseHeader waiting;
  waiting.set(ClauseHeader::kDependencySlot, kSlot).set(ClauseHeader::kWaitMask, 1u << kSlot);
  scoreboard.retire(waiting, {.stores = std::span(&store, 1)}, 1, 0x100, registers);
  EXPECT_EQ(memory, kStored);
  EXPECT_TRUE(scoreboard.empty());
}

}  // namespace
}  // namespace quor::sim
