// The program that captures the vertices of draws that come through a vertex stream, run on the simulator over a
// hand-made draw record and capture tables, against a model of the order in which the standard's topologies make
// their primitives.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "vulkan/src/commands/capture_tables.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;

constexpr uint32_t kRestart = 0xFFFFFFFF;
constexpr uint32_t kSourceStride = 16;
constexpr uint32_t kCaptureStride = 8;  // Two words: the element, and a second word made of it.
constexpr uint32_t kBufferBytes = 4096;
constexpr uint32_t kUntouched = 0xABABABAB;

// Makes the second word differ from the first, so that a capture that moves one word twice, or
// leaves one out, is found. Element 5 gives 16.
uint32_t second_word(uint32_t element) { return element * 3 + 1; }

// One draw, given by its stream of vertices. Without indices the values in the stream are not read
// and its size alone counts.
struct Case {
  const char* name;
  uint8_t topology;
  std::vector<uint32_t> stream;  // Indices, or for a draw without them only their number.
  bool indexed = true;
  uint32_t instances = 1;
  uint32_t padded = 1;                           // The vertex job's instance stride.
  std::optional<uint32_t> limit = std::nullopt;  // Primitives that the setup job let through, else all.
};

// Counts the vertices that are captured for a primitive, without the adjacent ones. The first
// comparison relies on the order of the constants: what is left up to kLineStrip, once points are
// gone, is a kind of line.
unsigned corners_of(uint8_t topology) {
  if (topology == primitive_class::kPoints) return 1;
  return topology <= primitive_class::kLineStrip || topology == primitive_class::kLinesWithAdjacency ||
                 topology == primitive_class::kLineStripWithAdjacency
             ? 2
             : 3;
}

// The standard's vertices of primitive i of a run of n, its own vertices only.
std::vector<std::vector<uint32_t>> run_primitives(uint8_t topology, uint32_t n) {
  using namespace primitive_class;
  // Holds positions within the run, from 0, not indices or elements. A run too short for one
  // primitive gives an empty list, and an incomplete last primitive is dropped.
  std::vector<std::vector<uint32_t>> out;
  const auto add = [&](std::vector<uint32_t> p) { out.push_back(std::move(p)); };
  switch (topology) {
    case kPoints:
      for (uint32_t i = 0; i < n; ++i) add({i});
      break;
    case kLines:
      // The bounds add to i rather than subtract from n, because n is unsigned and n - 1 would
      // wrap for an empty run.
      for (uint32_t i = 0; i + 1 < n; i += 2) add({i, i + 1});
      break;
    case kLineStrip:
      for (uint32_t i = 0; i + 1 < n; ++i) add({i, i + 1});
      break;
    case kTriangles:
      // Eight vertices give {0, 1, 2} and {3, 4, 5}; the next triangle would need vertex 8, so 6
      // and 7 are dropped.
      for (uint32_t i = 0; i + 2 < n; i += 3) add({i, i + 1, i + 2});
      break;
    case kTriangleStrip:
      // Odd triangles swap their last two vertices, which keeps the winding: i = 0 gives {0, 1, 2}
      // and i = 1 gives {1, 3, 2}.
      for (uint32_t i = 0; i + 2 < n; ++i) add({i, i + (1 + i % 2), i + (2 - i % 2)});
      break;
    case kTriangleFan:
      // The shared vertex comes last: the first two triangles are {1, 2, 0} and {2, 3, 0}.
      for (uint32_t i = 0; i + 2 < n; ++i) add({i + 1, i + 2, 0});
      break;
    case kLinesWithAdjacency:
      // The outer two of each four vertices are the adjacent ones. Eight vertices give {1, 2} and
      // {5, 6}.
      for (uint32_t i = 0; 4 * i + 3 < n; ++i) add({4 * i + 1, 4 * i + 2});
      break;
    case kLineStripWithAdjacency:
      for (uint32_t i = 0; i + 3 < n; ++i) add({i + 1, i + 2});
      break;
    case kTrianglesWithAdjacency:
      for (uint32_t i = 0; 6 * i + 5 < n; ++i) add({6 * i, 6 * i + 2, 6 * i + 4});
      break;
    default:
      // The strip with adjacency, where the even positions are the triangles' own vertices. Ten
      // vertices give three triangles, {0, 2, 4}, {4, 2, 6} and {4, 6, 8}; the odd one swaps its
      // first two to keep the winding.
      for (uint32_t i = 0; 2 * i + 6 <= n; ++i) {
        if (i % 2 == 0) {
          add({2 * i, 2 * i + 2, 2 * i + 4});
        } else {
          add({2 * i + 2, 2 * i, 2 * i + 4});
        }
      }
      break;
  }
  return out;
}

// The source elements of the captured vertices, in the order in which they are written.
std::vector<uint32_t> model(const Case& c, uint32_t lowest) {
  // The order is worked out once and then repeated for the instances, which differ in their offset
  // alone.
  std::vector<uint32_t> one_instance;
  for (uint32_t start = 0; start < c.stream.size();) {
    uint32_t stop = start;
    while (stop < c.stream.size() && !(c.indexed && c.stream[stop] == kRestart)) ++stop;
    // A restart begins the topology anew, so positions and the parity of a strip count from the
    // run's own start.
    for (const std::vector<uint32_t>& primitive : run_primitives(c.topology, stop - start)) {
      // Elements count from the lowest index. The run 7, 5, 9, 6 with lowest index 5 is elements
      // 2, 0, 4, 1, and its strip writes 2, 0, 4 and then 0, 1, 4.
      for (uint32_t at : primitive) one_instance.push_back(c.indexed ? c.stream[start + at] - lowest : start + at);
    }
    // Steps over the restart index. After the last run the start lies one past the end of the
    // stream, which ends the loop too.
    start = stop + 1;
  }
  std::vector<uint32_t> elements;
  for (uint32_t instance = 0; instance < c.instances; ++instance) {
    // An instance's elements follow the one before at the padded distance, not at the number of
    // vertices: with a stride of 12, element 4 of instance 1 is 16.
    for (uint32_t element : one_instance) elements.push_back(element + instance * c.padded);
  }
  // The limit is in primitives and the list in vertices. Seven points out of two instances of five
  // keep the first instance and two points of the second; the minimum keeps resize from adding
  // elements when the limit is above the number made.
  if (c.limit) elements.resize(std::min<size_t>(elements.size(), *c.limit * corners_of(c.topology)));
  return elements;
}

TEST(SlowCaptureProgram, CapturesEachPrimitiveOfTheStreamInTheOrderOfItsTopology) {
  using namespace primitive_class;
  const Case cases[] = {
      {"an indexed triangle strip cut by a restart", kTriangleStrip, {7, 5, 9, 6, kRestart, 8, 10, 11, 12}},
      {"an indexed list, of two instances", kTriangles, {9, 8, 7, 5, 6, 7}, true, 2, 12},
      {"a fan without indices", kTriangleFan, std::vector<uint32_t>(6), false},
      {"a line strip without indices, of three instances", kLineStrip, std::vector<uint32_t>(4), false, 3, 5},
      {"lines with adjacency", kLinesWithAdjacency, {20, 21, 22, 23, 24, 25, 26, 27}},
      {"a triangle strip with adjacency", kTriangleStripWithAdjacency, std::vector<uint32_t>(10), false},
      {"points, cut short by the buffers' room", kPoints, {4, 5, 6, 7, 8}, true, 2, 8, 7},
      {"an incomplete last primitive", kTriangles, std::vector<uint32_t>(8), false},
  };
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The restart index is the greatest 32-bit value, so it does not become the minimum of a
    // stream that holds a real index.
    const uint32_t lowest = c.indexed ? *std::ranges::min_element(c.stream) : 0;
    const std::vector<uint32_t> expected = model(c, lowest);
    const uint32_t per_primitive = corners_of(c.topology);

    // The vertex stage's output: element e holds e and a second word made of it.
    constexpr uint32_t kElements = 64;
    std::span<uint32_t> source = machine.allocate<uint32_t>(kElements * kSourceStride / 4);
    for (uint32_t e = 0; e < kElements; ++e) {
      source[e * kSourceStride / 4] = e;
      source[e * kSourceStride / 4 + 1] = second_word(e);
    }
    const gpu::AttributeBuffer source_buffer =
        gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, test::InternalProgramMachine::address_of(source),
                                   kSourceStride, kElements * kSourceStride);
    const uint32_t format = gpu::format_code(gpu::vector_format(gpu::VectorType::Uint32, 2));
    capture_attribute_table pipeline;
    pipeline.fill(Attribute::disabled());
    // Slot 3 alone is enabled, with the same format in both tables, so the program has to find it
    // among disabled slots.
    pipeline[3] = Attribute::make(0, format, 0);
    std::span<Attribute> sources = machine.allocate<Attribute>(kCaptureAttributes);
    std::ranges::fill(sources, Attribute::disabled());
    sources[3] = Attribute::make(0, format, 0);

    std::span<uint32_t> target = machine.allocate<uint32_t>(kBufferBytes / 4);
    std::ranges::fill(target, kUntouched);
    const capture_buffer bound[] = {{test::InternalProgramMachine::address_of(target), kBufferBytes, kCaptureStride}};
    std::span<gpu::AttributeBuffer> buffers = machine.allocate<gpu::AttributeBuffer>(1);
    std::span<Attribute> attributes = machine.allocate<Attribute>(kCaptureAttributes);
    // The cast relies on the values of capture_output being the number of vertices in a primitive.
    draw_capture_tables(bound, capture_output(per_primitive), pipeline, {buffers.data(), attributes.data(), false});

    capture_record& record = machine.allocate<capture_record>(1)[0];
    record.buffers = test::InternalProgramMachine::address_of(buffers);
    record.attributes = test::InternalProgramMachine::address_of(attributes);
    record.sources = test::InternalProgramMachine::address_of(sources);
    record.source_buffers = machine.upload_one(source_buffer);
    record.strides = {kCaptureStride, 0, 0, 0};
    record.start_bytes = {kCaptureStride, 0, 0, 0};  // One vertex in, where an earlier draw ended.
    // The limit reaches the program through this count alone: the draw record below still
    // describes the full draw, and the program has to stop here.
    record.vertices = uint32_t(expected.size());

    gpu::ComputeJob& vertex_job = machine.allocate<gpu::ComputeJob>(1)[0];
    vertex_job.header = gpu::JobHeader::make(gpu::JobType::Compute);
    vertex_job.draw.set(gpu::DrawDescriptor::kInstanceStride, gpu::PaddedCount::at_least(c.padded).bits);
    // A count that cannot be held exactly would be rounded up, and the program would then step
    // between instances by another stride than the model does.
    ASSERT_EQ(gpu::PaddedCount::at_least(c.padded).count(), c.padded);
    draw_record& draw = machine.allocate<draw_record>(1)[0];
    draw.vertex_job = gpu_address_of(&vertex_job);
    draw.index_mode = draw_record::kNoIndexMode;
    // The vertex or index count comes first and then the instance count; the remaining words are
    // zero.
    const std::array<uint32_t, 5> parameters = {uint32_t(c.stream.size()), c.instances, 0, 0, 0};
    draw.parameters = machine.upload(std::span(parameters));
    if (c.indexed) {
      draw.index_data = machine.upload(std::span(c.stream));
      draw.index_size = sizeof(uint32_t);
      draw.index_count = uint32_t(c.stream.size());
      draw.restart_index = kRestart;
      draw.index_mode = index_mode_selector(sizeof(uint32_t), true, false);
      // The lowest index is what the program takes off each index to find the element, as the
      // model does.
      draw.index_range = {lowest, 0};
    }
    const capture_prepare_arguments arguments{
        .indices_fed = 1, .vertices_per_primitive = per_primitive, .topology = c.topology};
    const std::vector<uint64_t> slots = {gpu_address_of(&record), gpu_address_of(&draw)};
    const test::InternalProgramMachine::resources resources{
        .arguments = slots, .uniform_buffers = {{kInlineRecordSlot, machine.upload_one(arguments), sizeof arguments}}};
    ASSERT_EQ(machine.run(internal_program::XFB_CAPTURE_SLOW_DEFAULT, {1, 1, 1}, resources), "");

    std::vector<uint32_t> want(kBufferBytes / 4, kUntouched);
    for (size_t n = 0; n < expected.size(); ++n) {
      // The first vertex of the buffer belongs to the earlier draw and must stay untouched, so
      // captured vertex 0 lands in words 2 and 3.
      want[(n + 1) * kCaptureStride / 4] = expected[n];
      want[(n + 1) * kCaptureStride / 4 + 1] = second_word(expected[n]);
    }
    EXPECT_EQ(std::vector<uint32_t>(target.begin(), target.end()), want);
    // Starts from the 8 bytes already taken: seven captured points end at 8 * (1 + 7) = 64.
    EXPECT_EQ(record.end_bytes[0], kCaptureStride * (1 + expected.size()));
  }
}

}  // namespace
}  // namespace quor::vulkan
