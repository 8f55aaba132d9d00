// The program that makes a geometry stage's input a list of whole primitives, run on the simulator over a geometry
// record and jobs as the group's program leaves them, against the primitives that the topologies' rules give.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "gpu/descriptors/attribute.h"
#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::JobType;
using namespace primitive_class;

// One draw as the program sees it, with the state that the group's program left behind.
struct Case {
  const char* name;
  uint8_t topology;
  // count is the number of vertices or indices drawn. first skips entries of the index array and
  // plays no part without indices.
  uint32_t count, first = 0;
  uint32_t index_size = 0;  // 0 for the vertices of a draw without indices.
  // Kept as 32-bit values here and narrowed to index_size bytes when they are uploaded.
  std::vector<uint32_t> indices;
  // 0 turns restarts off, so an index of 0 can't cut a run.
  uint32_t restart_index = 0;
  bool empty_before = false;  // The group's program found nothing to draw.
  // The room for the list, which takes 4 bytes for each corner.
  uint32_t memory_bytes = 1 << 16;
};

// The corners of primitive i of a run of n vertices, by the positions that the standard's tables give, in the order
// in which a geometry stage reads them.
std::vector<uint32_t> corners_of(uint8_t topology, uint32_t i, uint32_t n) {
  // Odd triangles of a strip swap their last two corners to keep the winding: triangle 1 is 1, 3,
  // 2. A fan puts its shared vertex last, so triangle 0 is 1, 2, 0.
  switch (topology) {
    case kPoints: return {i};
    case kLines: return {2 * i, 2 * i + 1};
    case kLineStrip: return {i, i + 1};
    case kTriangles: return {3 * i, 3 * i + 1, 3 * i + 2};
    case kTriangleStrip: return {i, i + 1 + i % 2, i + 2 - i % 2};
    case kTriangleFan: return {i + 1, i + 2, 0};
    case kLinesWithAdjacency: return {4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3};
    case kLineStripWithAdjacency: return {i, i + 1, i + 2, i + 3};
    case kTrianglesWithAdjacency: return {6 * i, 6 * i + 1, 6 * i + 2, 6 * i + 3, 6 * i + 4, 6 * i + 5};
    case kTriangleStripWithAdjacency: {
      // Corners 1, 2, 3 and the neighbours of edges 1-2, 2-3, 3-1, interleaved as the stage reads them.
      const uint32_t primitives = (n - 4) / 2;
      // The last triangle has no successor in the strip to supply a neighbour, so it takes the
      // trailing vertex 2i + 5 instead of 2i + 6. With 6 vertices the only triangle is first and
      // last at once and reads 0, 1, 2, 5, 4, 3.
      const bool last = i + 1 == primitives, odd = i % 2;
      uint32_t v[3], a[3];
      if (i == 0) {
        v[0] = 0, v[1] = 2, v[2] = 4, a[0] = 1, a[1] = last ? 5 : 6, a[2] = 3;
      } else if (odd) {
        // Odd triangles swap their first two corners. Of 13 vertices, triangle 1 reads 4, 0, 2, 5,
        // 6, 8, and triangle 3, the last, reads 8, 4, 6, 9, 10, 11.
        v[0] = 2 * i + 2, v[1] = 2 * i, v[2] = 2 * i + 4;
        a[0] = 2 * i - 2, a[1] = 2 * i + 3, a[2] = last ? 2 * i + 5 : 2 * i + 6;
      } else {
        // Even triangles keep the strip's order, and the neighbour towards the next triangle moves
        // to the second edge: triangle 2 of 13 vertices reads 4, 2, 6, 10, 8, 7.
        v[0] = 2 * i, v[1] = 2 * i + 2, v[2] = 2 * i + 4;
        a[0] = 2 * i - 2, a[1] = last ? 2 * i + 5 : 2 * i + 6, a[2] = 2 * i + 3;
      }
      return {v[0], a[0], v[1], a[1], v[2], a[2]};
    }
  }
  return {};
}

// Leftover vertices are dropped. The strips and the fan compare n before they subtract, since n is
// unsigned and a short run would wrap to a huge count.
uint32_t primitives_of(uint8_t topology, uint32_t n) {
  switch (topology) {
    case kPoints: return n;
    case kLines: return n / 2;
    case kLineStrip: return n >= 2 ? n - 1 : 0;
    case kTriangles: return n / 3;
    case kTriangleStrip:
    case kTriangleFan: return n >= 3 ? n - 2 : 0;
    case kLinesWithAdjacency: return n / 4;
    case kLineStripWithAdjacency: return n >= 4 ? n - 3 : 0;
    case kTrianglesWithAdjacency: return n / 6;
    // Two vertices for each triangle after the first four: 13 vertices make 4 triangles and leave
    // one over, 6 make 1.
    case kTriangleStripWithAdjacency: return n >= 6 ? (n - 4) / 2 : 0;
  }
  return 0;
}

// The corners of all primitives one after another, as vertex numbers or index values, and how many
// primitives they make.
struct Model {
  std::vector<uint32_t> list;
  uint32_t primitives = 0;
};

// Works out the expected list on the host by cutting the draw into runs at the restarts and
// listing each run's whole primitives. No primitive spans a restart.
Model model(const Case& c) {
  Model out;
  const auto at = [&](uint32_t position) { return c.index_size ? c.indices[c.first + position] : position; };
  const auto is_restart = [&](uint32_t position) {
    return c.index_size && c.restart_index && at(position) == c.restart_index;
  };
  // start moves only at the end of the body, past the restart that ended the run. Two restarts in
  // a row give an empty run without primitives.
  for (uint32_t start = 0; start < c.count;) {
    uint32_t stop = start;
    while (stop < c.count && !is_restart(stop)) ++stop;
    // For the triangles cut by restarts the runs are 5 and 3 long. Each holds one whole triangle,
    // which gives 1, 2, 3, 6, 7, 8 and two primitives.
    const uint32_t primitives = primitives_of(c.topology, stop - start);
    for (uint32_t i = 0; i < primitives; ++i) {
      // Corners count from the start of the run, so a strip or fan begins anew after each restart.
      // at() then turns the position into an index: with first 3, position 0 of the counting
      // indices is 13.
      for (uint32_t corner : corners_of(c.topology, i, stop - start)) out.list.push_back(at(start + corner));
    }
    out.primitives += primitives;
    start = stop + 1;
  }
  return out;
}

TEST(GeometryReorderProgram, ListsTheWholePrimitivesOfEachRun) {
  const std::vector<uint32_t> kCounting = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  constexpr uint32_t kAllOnes = 0xffffffff;
  // The cases cover each way to end up with nothing as well: a strip too short, a job already
  // empty, and a list without room. The last has 4094 triangles, whose 49128 bytes don't fit in
  // 256.
  const Case cases[] = {
      {"line strip", kLineStrip, 6},
      {"triangle strip", kTriangleStrip, 7},
      {"triangle fan", kTriangleFan, 6},
      {"line strip with adjacency", kLineStripWithAdjacency, 7},
      {"triangle strip with adjacency, one triangle", kTriangleStripWithAdjacency, 6},
      {"triangle strip with adjacency, four triangles", kTriangleStripWithAdjacency, 13},
      {"too short a strip", kTriangleStrip, 2},
      {"16-bit triangle strip from index 3", kTriangleStrip, 9, 3, 2, kCounting},
      {"8-bit fan", kTriangleFan, 5, 1, 1, kCounting},
      {"points cut by restarts", kPoints, 6, 0, 2, {1, 2, 0xffff, 3, 0xffff, 4}, 0xffff},
      {"triangles cut by restarts, one left short", kTriangles, 9, 0, 4, {1, 2, 3, 4, 5, kAllOnes, 6, 7, 8}, kAllOnes},
      {"a triangle strip cut by restarts", kTriangleStrip, 10, 0, 1, {1, 2, 3, 4, 0xff, 5, 6, 7, 8, 9}, 0xff},
      {"tessellated points", kPoints, 5, 0, 4, {7, 8, kAllOnes, 9, 10}, kAllOnes},
      {"left empty", kLineStrip, 8, 0, 0, {}, 0, true},
      {"nothing whole", kLines, 1},
      {"no room for the list", kTriangleStrip, 1 << 12, 0, 0, {}, 0, false, 256},
  };
  test::InternalProgramMachine machine;
  // Values other than 1, so that a program that overwrote the instance count or the local size
  // would be noticed.
  constexpr uint32_t kInstances = 3, kInvocations = 2;
  // A stage that expands its primitives also has its counting job sized, or emptied with it.
  for (const bool expands : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(expands ? "expands" : "does not expand");
      std::span<uint8_t> memory = machine.allocate<uint8_t>(c.memory_bytes);
      auto& subpass = machine.allocate<varying_memory_record>(1)[0];
      subpass = {test::InternalProgramMachine::address_of(memory), c.memory_bytes, 0};
      gpu::ComputeJob& job = machine.allocate<gpu::ComputeJob>(1)[0];
      const std::optional<gpu::Invocation> invocation =
          gpu::Invocation::for_compute({kInvocations, 1, 1}, {1, kInstances, 1}, false);
      ASSERT_TRUE(invocation);
      job = {JobHeader::make(c.empty_before ? JobType::Empty : JobType::Compute), *invocation};
      gpu::ComputeJob& counting = machine.allocate<gpu::ComputeJob>(1)[0];
      // The counting job starts as a copy, so it is already empty where the group's program found
      // nothing to draw.
      counting = job;
      auto& expansion = machine.allocate<geometry_expansion_record>(1)[0];
      constexpr uint32_t kCountedInvocations = 7;
      // A nonzero mark that shows whether the program cleared the count or left it alone.
      expansion.invocations = kCountedInvocations;
      auto& stream = machine.allocate<index_buffer_input>(1)[0];
      // The stream starts without an address or size. The program has to fill in both once it has
      // placed the list.
      stream = index_stream_input();
      auto& geometry = machine.allocate<geometry_record>(1)[0];
      geometry.geometry_job = gpu_address_of(&job);
      geometry.vertex_stage_job = gpu_address_of(&counting);
      // The counting job's address is set in both rounds, so this address alone tells the program
      // that the stage expands its primitives.
      if (expands) geometry.expansion_record = gpu_address_of(&expansion);
      geometry.reorder_output = gpu_address_of(&stream);
      geometry.input_count = c.count;
      geometry.input_first = c.first;
      const geometry_reorder_arguments arguments{.geometry = gpu_address_of(&geometry),
                                                 .topology = c.topology,
                                                 .sequential = c.index_size == 0,
                                                 .restart_index = c.restart_index};

      test::InternalProgramMachine::resources resources{
          .arguments = {gpu_address_of(&subpass)},
          .uniform_buffers = {{kInlineRecordSlot, machine.upload_one(arguments), sizeof arguments}}};
      if (c.index_size) {
        std::span<uint8_t> bytes = machine.allocate<uint8_t>(c.indices.size() * c.index_size);
        // Copies the low bytes of each value, which come first on a little-endian host, so a
        // 16-bit restart is stored as 0xffff.
        for (size_t i = 0; i < c.indices.size(); ++i)
          std::memcpy(&bytes[i * c.index_size], &c.indices[i], c.index_size);
        // The last argument is in bytes. The input begins at a 64-byte block and nothing here
        // passes a place within it, so the bytes have to start at one.
        const index_buffer_input input =
            index_buffer_input_make(test::InternalProgramMachine::address_of(bytes), c.index_size, bytes.size());
        resources.attribute_buffers = machine.upload_one(input.buffer);
        resources.attributes = machine.upload_one(input.attribute);
      }
      const JobType counting_before = counting.header.get(JobHeader::kType);
      ASSERT_EQ(machine.run(internal_program::GEOM_REORDER_DEFAULT, {1, 1, 1}, resources), "");

      const Model expected = model(c);
      // The job runs only if it was not empty before, some primitive is whole, and the entire list
      // fits. A list that doesn't fit is not cut short; the job is emptied.
      const bool runs = !c.empty_before && expected.primitives && expected.list.size() * 4 <= c.memory_bytes;
      EXPECT_EQ(job.header.get(JobHeader::kType), runs ? JobType::Compute : JobType::Empty);
      // Without an expansion record the counting job is not the stage's and stays as it is.
      const bool counting_emptied = expands && !runs && !c.empty_before;
      EXPECT_EQ(counting.header.get(JobHeader::kType), expands ? job.header.get(JobHeader::kType) : counting_before);
      EXPECT_EQ(expansion.invocations, counting_emptied ? 0u : kCountedInvocations);
      // An emptied job has no list, and its sizes and stream are of no interest.
      if (!runs) continue;
      // One workgroup for each primitive in x, while y keeps the instances that were there before.
      EXPECT_EQ(job.invocation.groups(), (gpu::Invocation::Size{expected.primitives, kInstances, 1}));
      EXPECT_EQ(counting.invocation.groups(),
                (gpu::Invocation::Size{expands ? expected.primitives : 1, kInstances, 1}));
      // Setting the group counts must not disturb the local size held in the same invocation.
      EXPECT_EQ(job.invocation.local_size(), (gpu::Invocation::Size{kInvocations, 1, 1}));
      EXPECT_EQ(stream.buffer.address(), test::InternalProgramMachine::address_of(memory));
      // The size covers the list exactly: 7 vertices of a triangle strip give 5 triangles, 15
      // corners and 60 bytes.
      EXPECT_EQ(stream.buffer.get(gpu::AttributeBuffer::kSize), expected.list.size() * 4);
      EXPECT_EQ(stream.buffer.get(gpu::AttributeBuffer::kStride), 4u);
      const auto* list = reinterpret_cast<const uint32_t*>(memory.data());
      EXPECT_EQ(std::vector<uint32_t>(list, list + expected.list.size()), expected.list);
    }
}

}  // namespace
}  // namespace quor::vulkan
