// The counting programs of a geometry stage that expands its primitives, run on the simulator in their order over
// counters as the stage's counting entry leaves them, against the sums that their contract gives: where each
// invocation starts to write its vertices and its indices of each layer, the layers one after another in one list.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

constexpr uint32_t kNone = 0xffffffff;

uint32_t saturating_add(uint32_t a, uint32_t b) { return a > kNone - b ? kNone : a + b; }

struct Case {
  const char* name;
  uint32_t invocations, layers;
  std::function<uint32_t(uint32_t array, uint32_t invocation)> count;
};

// The counters after the three programs: each array's starts, then the block level as the block job leaves it, then
// the totals.
std::vector<uint32_t> model(const Case& c) {
  const uint32_t arrays = 1 + c.layers, t = c.invocations, blocks = (t + kExpansionBlock - 1) / kExpansionBlock;
  std::vector<uint32_t> out(arrays * (t + blocks + 1));
  std::vector<uint32_t> within(arrays * t);
  for (uint32_t array = 0; array < arrays; ++array) {
    uint32_t block_start = 0;
    for (uint32_t block = 0; block < blocks; ++block) {
      uint32_t sum = 0;
      for (uint32_t i = block * kExpansionBlock; i < std::min(t, (block + 1) * kExpansionBlock); ++i) {
        within[array * t + i] = sum;
        sum = saturating_add(sum, c.count(array, i));
      }
      out[arrays * t + array * blocks + block] = block_start;
      block_start = saturating_add(block_start, sum);
    }
    out[arrays * (t + blocks) + array] = block_start;
  }
  for (uint32_t array = 0; array < arrays; ++array) {
    for (uint32_t i = 0; i < t; ++i) {
      uint32_t start = out[arrays * t + array * blocks + i / kExpansionBlock];
      for (uint32_t layer = 1; array > 1 && layer < array; ++layer)
        start = saturating_add(start, out[arrays * (t + blocks) + layer]);
      out[array * t + i] = saturating_add(within[array * t + i], start);
    }
  }
  return out;
}

TEST(GeometryExpansionPrograms, TurnEachInvocationsCountsIntoWhereItStarts) {
  const Case cases[] = {
      {"one invocation, one layer", 1, 1, [](uint32_t array, uint32_t) { return array == 0 ? 3 : 4; }},
      {"a whole block", 64, 1, [](uint32_t array, uint32_t i) { return (i * 7 + array) % 5; }},
      {"a block and one more, two layers", 65, 2, [](uint32_t array, uint32_t i) { return (i + 3 * array) % 4; }},
      {"five blocks, three layers", 300, 3, [](uint32_t array, uint32_t i) { return i % 3 == array % 3 ? 6 : 1; }},
      {"none emitted", 70, 1, [](uint32_t, uint32_t) { return 0; }},
      {"sums beyond 32 bits", 66, 2, [](uint32_t, uint32_t) { return 0x7000000u; }},
  };
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t arrays = 1 + c.layers, blocks = (c.invocations + kExpansionBlock - 1) / kExpansionBlock;
    std::span<uint32_t> counters = machine.allocate<uint32_t>(arrays * (c.invocations + blocks + 1));
    for (uint32_t array = 0; array < arrays; ++array) {
      for (uint32_t i = 0; i < c.invocations; ++i) counters[array * c.invocations + i] = c.count(array, i);
    }
    auto& expansion = machine.allocate<geometry_expansion_record>(1)[0];
    expansion = {.counters = test::InternalProgramMachine::address_of(counters),
                 .invocations = c.invocations,
                 .arrays = arrays,
                 .blocks = blocks};
    auto& geometry = machine.allocate<geometry_record>(1)[0];
    geometry.expansion_record = gpu_address_of(&expansion);
    const test::InternalProgramMachine::resources resources{.arguments = {gpu_address_of(&geometry)}};
    for (internal_program program : {internal_program::GEOM_LAYER_DEFAULT, internal_program::GEOM_BLOCK_DEFAULT,
                                     internal_program::GEOM_SUM_DEFAULT})
      ASSERT_EQ(machine.run(program, {1, 1, 1}, resources), "");
    EXPECT_EQ(std::vector<uint32_t>(counters.begin(), counters.end()), model(c));
  }

  // A draw that the group's program emptied has no invocations, and its counters stay as they are.
  std::span<uint32_t> counters = machine.allocate<uint32_t>(6);
  for (uint32_t i = 0; i < counters.size(); ++i) counters[i] = 9 + i;
  auto& expansion = machine.allocate<geometry_expansion_record>(1)[0];
  expansion = {
      .counters = test::InternalProgramMachine::address_of(counters), .invocations = 0, .arrays = 2, .blocks = 1};
  auto& geometry = machine.allocate<geometry_record>(1)[0];
  geometry.expansion_record = gpu_address_of(&expansion);
  for (internal_program program :
       {internal_program::GEOM_LAYER_DEFAULT, internal_program::GEOM_BLOCK_DEFAULT, internal_program::GEOM_SUM_DEFAULT})
    ASSERT_EQ(machine.run(program, {1, 1, 1}, {.arguments = {gpu_address_of(&geometry)}}), "");
  EXPECT_EQ(std::vector<uint32_t>(counters.begin(), counters.end()), (std::vector<uint32_t>{9, 10, 11, 12, 13, 14}));
}

}  // namespace
}  // namespace quor::vulkan
