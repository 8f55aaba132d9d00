// The programs of a geometry stage that expands its primitives, run on the simulator over records as the programs
// before them leave them: the counting programs in their order over the counters of the stage's counting entry,
// against the sums that their contract gives (where each invocation starts to write its vertices and its indices of
// each layer, the layers one after another in one list); and the allocation program over the totals.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

constexpr uint32_t kNone = 0xffffffff;

// The test is made by subtraction, which cannot wrap, before the addition that could. Once a sum
// reaches the ceiling it stays there: 0xfffffffe plus 1 or plus 2 both give 0xffffffff.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > kNone - b ? kNone : a + b; }

struct Case {
  const char* name;
  uint32_t invocations, layers;
  // Array 0 counts vertices and array n counts the indices of layer n - 1. The function fills the
  // counters and feeds the model, so it must give the same answer for the same arguments.
  std::function<uint32_t(uint32_t array, uint32_t invocation)> count;
};

// The counters after the three programs: each array's starts, then the block level as the block job leaves it, then
// the totals.
std::vector<uint32_t> model(const Case& c) {
  // Blocks round up, so a partly filled last block counts: 65 invocations in blocks of 64 make 2.
  const uint32_t arrays = 1 + c.layers, t = c.invocations, blocks = (t + kExpansionBlock - 1) / kExpansionBlock;
  // All arrays' starts come first, then all arrays' block starts, then one total per array. For 65
  // invocations and two layers that is 3 * 65 + 3 * 2 + 3 = 204 counters.
  std::vector<uint32_t> out(arrays * (t + blocks + 1));
  std::vector<uint32_t> within(arrays * t);
  for (uint32_t array = 0; array < arrays; ++array) {
    uint32_t block_start = 0;
    for (uint32_t block = 0; block < blocks; ++block) {
      uint32_t sum = 0;
      // The bound by t keeps the last block from running into the next array's counts.
      for (uint32_t i = block * kExpansionBlock; i < std::min(t, (block + 1) * kExpansionBlock); ++i) {
        // The sum is stored before this invocation's own count is added, so the first invocation
        // of a block gets 0.
        within[array * t + i] = sum;
        sum = saturating_add(sum, c.count(array, i));
      }
      out[arrays * t + array * blocks + block] = block_start;
      block_start = saturating_add(block_start, sum);
    }
    // After the last block the running start has taken in every block, which makes it the array's
    // total.
    out[arrays * (t + blocks) + array] = block_start;
  }
  // This needs a second pass because a layer's starts depend on the totals of the layers before
  // it, which are complete only now.
  for (uint32_t array = 0; array < arrays; ++array) {
    for (uint32_t i = 0; i < t; ++i) {
      uint32_t start = out[arrays * t + array * blocks + i / kExpansionBlock];
      // The loop begins at 1 because array 0 holds vertices, which have no place in the index
      // list. Array 3 is moved by the totals of arrays 1 and 2, arrays 0 and 1 by nothing. The
      // block level itself keeps its values without this shift.
      for (uint32_t layer = 1; array > 1 && layer < array; ++layer)
        start = saturating_add(start, out[arrays * (t + blocks) + layer]);
      out[array * t + i] = saturating_add(within[array * t + i], start);
    }
  }
  return out;
}

TEST(GeometryExpansionPrograms, TurnEachInvocationsCountsIntoWhereItStarts) {
  // The first case turns counts 3 and 4 into starts 0 and 0, block starts 0 and 0, and totals 3
  // and 4. In the last case 36 counts still fit, at 0xfc000000, and the 37th makes the sum stick
  // at the ceiling.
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
    // Only the counts are filled in; the block starts and totals behind them are for the programs
    // to produce.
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
    // The programs work in place on the same counters, each on what the one before it left, so
    // this order matters and a failed run ends the test.
    for (internal_program program : {internal_program::GEOM_LAYER_DEFAULT, internal_program::GEOM_BLOCK_DEFAULT,
                                     internal_program::GEOM_SUM_DEFAULT})
      ASSERT_EQ(machine.run(program, {1, 1, 1}, resources), "");
    EXPECT_EQ(std::vector<uint32_t>(counters.begin(), counters.end()), model(c));
  }

  // A draw that the group's program emptied has no invocations, and its counters stay as they are.
  std::span<uint32_t> counters = machine.allocate<uint32_t>(6);
  // Distinct values that are not zero make any stray write show up in the comparison.
  for (uint32_t i = 0; i < counters.size(); ++i) counters[i] = 9 + i;
  auto& expansion = machine.allocate<geometry_expansion_record>(1)[0];
  // The block count stays 1, so the zero invocations alone have to hold the programs back.
  expansion = {
      .counters = test::InternalProgramMachine::address_of(counters), .invocations = 0, .arrays = 2, .blocks = 1};
  auto& geometry = machine.allocate<geometry_record>(1)[0];
  geometry.expansion_record = gpu_address_of(&expansion);
  for (internal_program program :
       {internal_program::GEOM_LAYER_DEFAULT, internal_program::GEOM_BLOCK_DEFAULT, internal_program::GEOM_SUM_DEFAULT})
    ASSERT_EQ(machine.run(program, {1, 1, 1}, {.arguments = {gpu_address_of(&geometry)}}), "");
  EXPECT_EQ(std::vector<uint32_t>(counters.begin(), counters.end()), (std::vector<uint32_t>{9, 10, 11, 12, 13, 14}));
}

// The allocation program over the totals that the sums leave: the last link's buffers for every vertex, one list of
// every layer's indices, and the tiler job and each layer's copy over their part of it.
struct AllocationCase {
  const char* name;
  uint32_t vertices;
  std::vector<uint32_t> layer_indices;  // Of each layer of the framebuffer, from the stage's counters.
  uint32_t memory_bytes = 1 << 14;
  bool stage_empty = false, no_invocations = false;
};

TEST(GeometryExpansionPrograms, TheAllocationGivesWhatTheStageEmitsItsMemoryAndTheTilerJobsTheirLists) {
  // The first case needs 5 * 40 + 7 * 4 + 192 = 420 bytes and fits easily; the one without room
  // needs 23792 and has 1024.
  const AllocationCase cases[] = {
      {"one layer", 5, {7}},
      {"two layers", 4, {6, 2}},
      {"a layer without indices", 3, {0, 4}},
      {"nothing emitted", 0, {3}},
      {"no room", 500, {900}, 1024},
      {"an empty stage", 5, {7}, 1 << 14, true},
      {"no invocations", 5, {7}, 1 << 14, false, true},
  };
  using gpu::JobHeader;
  using gpu::JobType;
  using gpu::Primitive;
  constexpr uint32_t kPackedStride = 24, kPositionStride = 16;
  test::InternalProgramMachine machine;
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t layers = uint32_t(c.layer_indices.size()), arrays = 1 + layers, invocations = 3, blocks = 1;
    std::span<uint32_t> counters = machine.allocate<uint32_t>(arrays * (invocations + blocks + 1));
    // The totals lie behind the starts and the block level. With one layer there are 2 arrays, so
    // the vertices are at index 8 and the indices at 9.
    uint32_t* totals = &counters[arrays * (invocations + blocks)];
    totals[0] = c.vertices;
    for (uint32_t layer = 0; layer < layers; ++layer) totals[1 + layer] = c.layer_indices[layer];
    auto& expansion = machine.allocate<geometry_expansion_record>(1)[0];
    expansion = {.counters = test::InternalProgramMachine::address_of(counters),
                 .invocations = c.no_invocations ? 0 : invocations,
                 .arrays = arrays,
                 .blocks = blocks};
    std::span<uint8_t> memory = machine.allocate<uint8_t>(c.memory_bytes);
    auto& subpass = machine.allocate<varying_memory_record>(1)[0];
    subpass = {test::InternalProgramMachine::address_of(memory), c.memory_bytes, 0};
    std::span<gpu::TilerJob> tilers = machine.allocate<gpu::TilerJob>(layers);
    // A single layer has no copies, but one element is still allocated so that the list has an
    // address to put in the record.
    std::span<uint64_t> copies = machine.allocate<uint64_t>(std::max(layers - 1, 1u));
    for (uint32_t layer = 0; layer < layers; ++layer) {
      tilers[layer].header = JobHeader::make(JobType::Tiler);
      // The first layer's tiler job is reached through the record itself, so the list begins with
      // the second layer.
      if (layer) copies[layer - 1] = gpu_address_of(&tilers[layer]);
    }
    gpu::ComputeJob& stage = machine.allocate<gpu::ComputeJob>(1)[0];
    stage.header = JobHeader::make(c.stage_empty ? JobType::Empty : JobType::Compute);
    // Kinds and buffers are matched by slot: slot 0 is packed and slot 1 holds the positions.
    std::span<uint32_t> kinds = machine.allocate<uint32_t>(2);
    kinds[0] = uint32_t(varying_buffer_kind::packed);
    kinds[1] = uint32_t(varying_buffer_kind::position);
    std::span<gpu::AttributeBuffer> buffers = machine.allocate<gpu::AttributeBuffer>(2);
    // The buffers start with only their stride; address and size are left for the program to
    // write.
    buffers[0] = gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, kPackedStride, 0);
    buffers[1] = gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, kPositionStride, 0);
    std::span<uint32_t> parameters = machine.allocate<uint32_t>(28);
    auto& geometry = machine.allocate<geometry_record>(1)[0];
    geometry.expansion_record = gpu_address_of(&expansion);
    geometry.geometry_job = gpu_address_of(&stage);
    geometry.tiler_job = gpu_address_of(&tilers[0]);
    geometry.layer_copies = gpu_address_of(copies.data());
    // A single layer is recorded as 0. Otherwise the count includes the first layer, so it is one
    // more than the number of copies.
    geometry.layer_count = layers > 1 ? layers : 0;
    geometry.draw_parameters = test::InternalProgramMachine::address_of(parameters);
    geometry.varying_kinds = test::InternalProgramMachine::address_of(kinds);
    geometry.varying_buffers = test::InternalProgramMachine::address_of(buffers);
    geometry.varying_slots = 2;
    const uint64_t record = gpu_address_of(&geometry);
    const test::InternalProgramMachine::resources resources{
        .arguments = {record, record, record, record, record, gpu_address_of(&subpass)}};
    ASSERT_EQ(machine.run(internal_program::GEOM_ALLOCATOR_DEFAULT, {1, 1, 1}, resources), "");

    uint32_t indices = 0;
    for (uint32_t count : c.layer_indices) indices += count;
    const bool untouched = c.stage_empty || c.no_invocations;
    // The last term allows up to 64 bytes of alignment for each of the two buffers and the index
    // list.
    const uint64_t needed = uint64_t{c.vertices} * (kPackedStride + kPositionStride) + indices * 4 + 3 * 64;
    const bool drawn = !untouched && c.vertices && indices && needed <= c.memory_bytes;
    // Without invocations, or behind an empty stage, nothing is taken and only the tiler jobs are made empty;
    // otherwise a draw that cannot be drawn has its jobs made empty.
    if (untouched) {
      EXPECT_EQ(subpass.used, 0u);
    }
    if (!drawn) {
      // Without invocations the stage's job keeps its type and only the tiler jobs change.
      EXPECT_EQ(stage.header.get(JobHeader::kType), c.no_invocations ? JobType::Compute : JobType::Empty);
      for (const gpu::TilerJob& tiler : tilers) EXPECT_EQ(tiler.header.get(JobHeader::kType), JobType::Empty);
      continue;
    }
    EXPECT_EQ(stage.header.get(JobHeader::kType), JobType::Compute);
    EXPECT_EQ(buffers[0].get(gpu::AttributeBuffer::kSize), c.vertices * kPackedStride);
    EXPECT_EQ(buffers[1].get(gpu::AttributeBuffer::kSize), c.vertices * kPositionStride);
    // The address is stored as two words, low one first, and the constant is a byte offset, so it
    // is divided by 4 to index words.
    const uint64_t list =
        parameters[kParametersGeometryIndices / 4] | uint64_t{parameters[kParametersGeometryIndices / 4 + 1]} << 32;
    ASSERT_NE(list, 0u);
    uint64_t start = list;
    // Each layer's part starts where the previous one ends, at 4 bytes an index: with 6 and 2
    // indices the second layer starts 24 bytes into the list. A layer without indices moves
    // nothing.
    for (uint32_t layer = 0; layer < layers; ++layer) {
      const gpu::TilerJob& tiler = tilers[layer];
      const uint32_t count = c.layer_indices[layer];
      EXPECT_EQ(tiler.header.get(JobHeader::kType), count ? JobType::Tiler : JobType::Empty) << "layer " << layer;
      if (count) {
        // The field holds the count minus one and cannot express zero, which is why a layer
        // without indices gets an empty job instead.
        EXPECT_EQ(tiler.primitive.get(Primitive::kCountMinus1), count - 1) << "layer " << layer;
        EXPECT_EQ(tiler.primitive.get(Primitive::kIndices), start) << "layer " << layer;
        // All layers read the same positions and vertex count; only their part of the index list
        // differs.
        EXPECT_EQ(tiler.draw.get(gpu::DrawDescriptor::kPositions), buffers[1].address()) << "layer " << layer;
        EXPECT_EQ(tiler.invocation.groups(), (gpu::Invocation::Size{1, c.vertices, 1})) << "layer " << layer;
      }
      start += uint64_t{count} * 4;
    }
  }
}

}  // namespace
}  // namespace quor::vulkan
