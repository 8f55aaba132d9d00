// The program that removes the neighbours of a topology with adjacency, run on the simulator over a tiler job and a
// draw as the group's program leaves them, against the lists of lines and triangles that the topologies' rules give.
#include <gtest/gtest.h>

#include <cstring>

#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::JobType;
using gpu::Primitive;
using topology = adjacency_topology;

// A draw and the state it meets. The defaults describe a draw without indices, so such a case
// needs only its name, shape and count.
struct Case {
  const char* name;
  topology shape;
  uint32_t count, first = 0;
  uint32_t index_size = 0;  // 0 for a draw without indices.
  std::vector<uint32_t> indices;
  uint32_t restart_index = 0;
  bool empty_before = false;  // The group's program found nothing to draw.
  uint32_t memory_bytes = 1 << 16;
};

// The list of a run of vertices, by the rules of the topology, the vertices given by `at`.
template <typename At>
void add_run(topology shape, uint32_t count, At at, std::vector<uint32_t>& list) {
  switch (shape) {
    case topology::lines:
      // Division drops an incomplete group: 9 vertices give the lines (1, 2) and (5, 6), and the
      // ninth is left out.
      for (uint32_t p = 0; p < count / 4; ++p) list.insert(list.end(), {at(4 * p + 1), at(4 * p + 2)});
      break;
    case topology::line_strip:
      // Written as p + 3 < count because count - 3 would wrap for a run of fewer than three
      // vertices. Seven vertices give four lines, from (1, 2) to (4, 5).
      for (uint32_t p = 0; p + 3 < count; ++p) list.insert(list.end(), {at(p + 1), at(p + 2)});
      break;
    case topology::triangles:
      for (uint32_t p = 0; p < count / 6; ++p) list.insert(list.end(), {at(6 * p), at(6 * p + 2), at(6 * p + 4)});
      break;
    case topology::triangle_strip:
      // The test for six vertices keeps count - 4 from wrapping below zero on a short run. Twelve
      // vertices give four triangles.
      for (uint32_t p = 0; count >= 6 && p < (count - 4) / 2; ++p) {
        // Every second triangle swaps its first two vertices to keep the winding of the strip: p =
        // 1 gives (4, 2, 6).
        if (p % 2 == 0)
          list.insert(list.end(), {at(2 * p), at(2 * p + 2), at(2 * p + 4)});
        else
          list.insert(list.end(), {at(2 * p + 2), at(2 * p), at(2 * p + 4)});
      }
      break;
  }
}

std::vector<uint32_t> model(const Case& c) {
  std::vector<uint32_t> list;
  // Without indices the list holds positions counted from 0. The first vertex plays no part here,
  // and the cases without indices leave it at 0.
  if (!c.index_size) {
    add_run(
        c.shape, c.count, [](uint32_t position) { return position; }, list);
    return list;
  }
  // Each restart index ends a run, and the topology starts afresh after it. A restart index of 0
  // means that there is none. The cut line strip splits into runs of five and four, which give (2,
  // 3), (3, 4) and (7, 8).
  for (uint32_t start = c.first, end = c.first + c.count; start < end;) {
    uint32_t stop = start;
    while (stop < end && !(c.restart_index && c.indices[stop] == c.restart_index)) ++stop;
    add_run(
        c.shape, stop - start, [&](uint32_t position) { return c.indices[start + position]; }, list);
    // Steps over the restart index. After the last run this can pass the end, so the loop compares
    // with less-than.
    start = stop + 1;
  }
  return list;
}

TEST(RemoveAdjacencyProgram, DrawsEachPrimitiveWithoutItsNeighbours) {
  // Each value is its position plus 10, so a program that wrote positions instead of fetched
  // indices would be caught. Eight 16-bit indices from index 2 give the lines (13, 14) and (17,
  // 18).
  const std::vector<uint32_t> kCounting = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  const Case cases[] = {
      {"lines", topology::lines, 9},
      {"line strip", topology::line_strip, 7},
      {"triangles", topology::triangles, 13},
      {"triangle strip", topology::triangle_strip, 12},
      {"too short a strip", topology::triangle_strip, 5},
      {"16-bit lines from index 2", topology::lines, 8, 2, 2, kCounting},
      {"8-bit triangle strip", topology::triangle_strip, 10, 0, 1, kCounting},
      {"32-bit triangles", topology::triangles, 12, 1, 4, kCounting},
      {"a line strip cut by restarts",
       topology::line_strip,
       11,
       0,
       2,
       {1, 2, 3, 4, 5, 0xffff, 6, 7, 8, 9, 0xffff},
       0xffff},
      {"a triangle strip cut by restarts",
       topology::triangle_strip,
       13,
       0,
       1,
       {1, 2, 3, 4, 5, 6, 7, 0xff, 8, 9, 10, 11, 12},
       0xff},
      {"left empty", topology::lines, 8, 0, 0, {}, 0, true},
      {"no room for the list", topology::lines, 1 << 12, 0, 0, {}, 0, false, 256},
  };
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<uint8_t> memory = machine.allocate<uint8_t>(c.memory_bytes);
    auto& subpass = machine.allocate<varying_memory_record>(1)[0];
    subpass = {test::InternalProgramMachine::address_of(memory), c.memory_bytes, 0};
    const std::array<uint32_t, 5> parameters = {c.count, 1, c.first, 0, 0};
    gpu::TilerJob& job = machine.allocate<gpu::TilerJob>(1)[0];
    // An Empty job is how the earlier program says that there is nothing to draw; this one must
    // leave it Empty.
    job = {JobHeader::make(c.empty_before ? JobType::Empty : JobType::Tiler)};
    remove_adjacency_arguments arguments{c.shape, c.index_size == 0, c.restart_index, c.index_size};
    if (c.index_size) {
      std::span<uint8_t> bytes = machine.allocate<uint8_t>(c.indices.size() * c.index_size);
      // Copies the low bytes of each 32-bit value, which relies on a little-endian host.
      for (size_t i = 0; i < c.indices.size(); ++i) std::memcpy(&bytes[i * c.index_size], &c.indices[i], c.index_size);
      arguments.indices = test::InternalProgramMachine::address_of(bytes);
    }

    std::vector<uint64_t> slots(3);
    slots[uint8_t(remove_adjacency_binding::subpass)] = gpu_address_of(&subpass);
    slots[uint8_t(remove_adjacency_binding::parameters)] = machine.upload(std::span(parameters));
    slots[uint8_t(remove_adjacency_binding::tiler_job)] = gpu_address_of(&job);
    const test::InternalProgramMachine::resources resources{
        .arguments = slots, .uniform_buffers = {{kInlineRecordSlot, machine.upload_one(arguments), sizeof arguments}}};
    // The run reports trouble as text, and an empty string means success. A failure here ends the
    // remaining cases too.
    ASSERT_EQ(machine.run(internal_program::REMOVE_ADJACENCY_DEFAULT, {1, 1, 1}, resources), "");

    const std::vector<uint32_t> expected = model(c);
    // The list takes four bytes an index and must fit whole. In the case without room, 4096
    // vertices give 2048 indices, or 8192 bytes against 256.
    const bool draws = !c.empty_before && !expected.empty() && expected.size() * 4 <= c.memory_bytes;
    EXPECT_EQ(job.header.get(JobHeader::kType), draws ? JobType::Tiler : JobType::Empty);
    if (!draws) continue;
    // The field holds the count less one and so cannot express an empty list; such a draw has to
    // become an Empty job instead.
    EXPECT_EQ(job.primitive.get(Primitive::kCountMinus1), expected.size() - 1);
    const auto* list = reinterpret_cast<const uint32_t*>(job.primitive.get(Primitive::kIndices));
    // The list must start where the subpass memory does. This check stops the test before the next
    // line reads through a wrong address.
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(list), memory.data());
    EXPECT_EQ(std::vector<uint32_t>(list, list + expected.size()), expected);
  }
}

}  // namespace
}  // namespace quor::vulkan
