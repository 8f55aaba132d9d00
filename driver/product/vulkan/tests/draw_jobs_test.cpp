/*
 * Checks how a pipeline's draw state and the context of one draw become the descriptors and jobs
 * that the GPU reads. The tests fill plain structs by hand, call the draw functions and read the
 * packed fields back. Results come out in two places, pointers in the draw context and addresses
 * in the draw record, and the job test holds the two against each other. Jobs and tables are
 * written into ordinary host memory, so an address found in a record can be cast back to a pointer
 * and read.
 */
#include "vulkan/src/commands/draw_jobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vulkan/src/commands/rectangle_draw.h"

namespace quor::vulkan {
namespace {

using gpu::AttributeBuffer;
using gpu::DrawDescriptor;
using gpu::DrawMode;
using gpu::Primitive;

// Host memory in place of a reservation.
class Reservation {
 public:
  // The allocation points into this object's own vector, so a Reservation must outlive whatever is
  // read through a record, and a copy would still point at the first one's memory. Starting 64
  // bytes in leaves 8128 bytes for the draw functions.
  Reservation() : memory_(8192) { allocation.gpu = memory_.data() + 64; }
  command_allocation allocation;

 private:
  std::vector<uint8_t> memory_;
};

TEST(DrawJobs, PrimitiveClassesDrawInTheHardwaresModes) {
  struct Case {
    uint8_t topology;
    DrawMode mode;
  };
  // These codes are not the values of VkPrimitiveTopology, where 4 is a triangle strip. Several
  // share a mode: 1 and 8 both draw lines, and 4, 9 and 11 all draw triangles, so a mode does not
  // lead back to one topology.
  const Case cases[] = {{0, DrawMode::Points},    {1, DrawMode::Lines},         {2, DrawMode::LineStrip},
                        {4, DrawMode::Triangles}, {5, DrawMode::TriangleStrip}, {6, DrawMode::TriangleFan},
                        {8, DrawMode::Lines},     {9, DrawMode::Triangles},     {11, DrawMode::Triangles}};
  for (const Case& c : cases) EXPECT_EQ(draw_mode_of(c.topology), c.mode) << int(c.topology);
}

TEST(DrawJobs, RestartIndicesFollowTheIndexSize) {
  struct Case {
    bool indexed, restart;
    index_type_code type;
    uint32_t index;
  };
  // The restart index is the largest value that the index size can hold, such as 0xffff for two
  // bytes. It is 0 when restart is off and also when the draw has no indices.
  const Case cases[] = {{true, true, index_type_code::uint8, 0xff},
                        {true, true, index_type_code::uint16, 0xffff},
                        {true, true, index_type_code::uint32, 0xffffffff},
                        {true, false, index_type_code::uint16, 0},
                        {false, true, index_type_code::none, 0}};
  for (const Case& c : cases) {
    pipeline_draw_state state;
    state.primitive_restart = c.restart;
    state.topology = 4;
    draw_record record;
    draw_context context{.record = &record, .indexed = c.indexed, .index_type = c.type};
    Primitive primitive;
    DrawDescriptor fragment;
    draw_primitive_section(state, context, primitive, fragment);
    EXPECT_EQ(record.restart_index, c.index);
    // The mode follows the pipeline's restart flag alone: the last case has no indices and a
    // restart index of 0, yet its mode is still AllOnes.
    EXPECT_EQ(primitive.get(Primitive::kRestart), c.restart ? gpu::RestartMode::AllOnes : gpu::RestartMode::None);
    // The cast holds only while index_type_code and gpu::IndexType number their values alike.
    EXPECT_EQ(primitive.get(Primitive::kIndexType), static_cast<gpu::IndexType>(c.type));
    EXPECT_TRUE(primitive.get(Primitive::kFirstVertexProvokes));
  }
}

TEST(DrawJobs, TheScissorBoxIsWhatTheViewportScissorAndFramebufferShare) {
  const viewport_desc viewport{0, 0, 64, 32, 1, 0};
  // Maxima are inclusive. The scissor would reach x 107 and y 103, but the 64 by 32 framebuffer
  // stops it at 63 and 31.
  EXPECT_EQ(draw_scissor_box(viewport, {8, 4, 100, 100}, 64, 32), (scissor_box{8, 4, 63, 31}));
  // Here the viewport is the limit: x runs from -10 up to but not including 10, so the box spans 0
  // to 9, and y from 2 for 10 rows ends at 11.
  EXPECT_EQ(draw_scissor_box({-10, 2, 20, 10, 0, 1}, {0, 0, 64, 64}, 64, 32), (scissor_box{0, 2, 9, 11}));
  // A scissor that starts at x 70 shares nothing with a framebuffer 64 wide. Inclusive bounds
  // cannot express an empty box as a zero size, so a box of its own stands for it.
  EXPECT_EQ(draw_scissor_box(viewport, {70, 0, 8, 8}, 64, 32), kRejectAll);
  viewport_record record;
  draw_viewport_record(record, viewport, {1, 2, 3, 4});
  // The viewport's depth range is reversed, 1 to 0, and the record stores the two ends in rising
  // order.
  EXPECT_EQ(record.viewport.min_depth, 0.0f);
  EXPECT_EQ(record.viewport.max_depth, 1.0f);
  EXPECT_EQ(record.viewport.scissor_max_y, 4);
  // The viewport starts at x 0, yet the record's own lower bound is left open, so on that side the
  // scissor box does the limiting.
  EXPECT_EQ(record.viewport.min_x, -gpu::Viewport::kUnbounded);
}

TEST(DrawJobs, TilerJobsCarryTheFragmentStageAndTheDrawsPrimitives) {
  pipeline_draw_state state;
  state.topology = 5;
  state.back_culled = true;
  state.counter_clockwise = true;
  program_record program;
  // The state keeps a pointer to the program record, which therefore has to live through all three
  // draw calls below.
  state.program = &program;
  Reservation reservation;
  draw_record record;
  draw_context context{.record = &record,
                       .frame_descriptor = 0x1000,
                       .tiler_context = 0x2000,
                       .viewport = 0x3000,
                       .renderer_state = 0x4000};
  draw_tiler_job(state, context, reservation.allocation);
  // A fatal assertion, because the next line dereferences the pointer.
  ASSERT_NE(context.tiler_job, nullptr);
  const gpu::TilerJob& job = *context.tiler_job;
  EXPECT_EQ(reinterpret_cast<uint64_t>(&job) % gpu::kJobAlignment, 0u);
  // Host and GPU addresses are the same number here, so the record's address must equal the
  // context's pointer.
  EXPECT_EQ(record.tiler_job, reinterpret_cast<uint64_t>(&job));
  EXPECT_EQ(job.header.get(gpu::JobHeader::kType), gpu::JobType::Tiler);
  EXPECT_EQ(job.invocation.get(gpu::Invocation::kThreadGroupSplit), gpu::Invocation::kMinThreadGroupSplit);
  EXPECT_EQ(job.primitive.get(Primitive::kMode), DrawMode::TriangleStrip);
  EXPECT_EQ(job.primitive.get(Primitive::kTaskSplit), Primitive::kTilerTaskSplit);
  EXPECT_TRUE(job.primitive.get(Primitive::kClipMinDepth));
  EXPECT_EQ(job.tiler_context, 0x2000u);
  EXPECT_EQ(job.primitive_size.get(gpu::PrimitiveSize::kConstant), 1.0f);
  EXPECT_TRUE(job.draw.get(DrawDescriptor::kCullBack));
  EXPECT_FALSE(job.draw.get(DrawDescriptor::kCullFront));
  EXPECT_TRUE(job.draw.get(DrawDescriptor::kFrontFaceNegative));
  EXPECT_EQ(job.draw.get(DrawDescriptor::kState), 0x4000u);
  EXPECT_EQ(job.draw.get(DrawDescriptor::kViewport), 0x3000u);
  // The thread storage address is the context's frame descriptor, 0x1000; the four context
  // addresses are all different so that a swapped pair would show.
  EXPECT_EQ(job.draw.get(DrawDescriptor::kThreadStorage), 0x1000u);

  // The vertex job comes from the same context and allocation, after the tiler job whose fields
  // were just read.
  draw_vertex_job(state, context, reservation.allocation);
  ASSERT_NE(context.vertex_job, nullptr);
  EXPECT_EQ(context.vertex_job->header.get(gpu::JobHeader::kType), gpu::JobType::Vertex);
  EXPECT_EQ(record.vertex_job, reinterpret_cast<uint64_t>(context.vertex_job));
  EXPECT_EQ(context.vertex_job->parameters.get(gpu::ComputeParameters::kTaskSplit),
            gpu::ComputeParameters::kVertexTaskSplit);

  draw_indexed_vertex_job(state, context, reservation.allocation, false, true);
  ASSERT_NE(context.indexed_vertex_job, nullptr);
  EXPECT_EQ(context.indexed_vertex_job->tiler.header.get(gpu::JobHeader::kType), gpu::JobType::IndexedVertex);
  EXPECT_TRUE(context.indexed_vertex_job->tiler.primitive.get(Primitive::kSecondaryShader));
  // The combined job has a second draw descriptor for its vertex side, and that one needs the
  // frame descriptor too.
  EXPECT_EQ(context.indexed_vertex_job->vertex_draw.get(DrawDescriptor::kThreadStorage), 0x1000u);
}

// The job of one rectangle, byte for byte: the header of a tiler job, four vertices of one instance, a triangle strip
// split into the tiler's tasks, and a fragment side of wide addresses.
TEST(DrawJobs, TheJobOfOneRectangleIsAStripOfFourCorners) {
  gpu::TilerJob job;
  // Filling the job with 0xee first exposes any byte that the defaults fail to write, since the
  // expected image is zero wherever nothing is put.
  std::memset(static_cast<void*>(&job), 0xee, sizeof(job));
  draw_descriptor_defaults(job);
  std::array<uint8_t, sizeof(gpu::TilerJob)> expected{};
  // Copies the low bytes of the value, which relies on a little-endian host: 0x3800 in two bytes
  // puts 0x00 at 0x26 and 0x38 at 0x27.
  const auto put = [&](size_t offset, uint32_t value, size_t bytes) { std::memcpy(&expected[offset], &value, bytes); };
  put(0x10, 15, 1);
  put(0x20, 3, 4);
  put(0x26, 0x3800, 2);
  put(0x28, 10, 1);
  put(0x2a, 0x1800, 2);
  put(0x34, 3, 4);
  put(0x80, 2, 1);
  EXPECT_EQ(std::memcmp(&job, expected.data(), sizeof(job)), 0);
  EXPECT_EQ(rectangle_vertex_count(1), 4u);
}

TEST(DrawJobs, VertexInputTablesPointAtTheBoundBuffers) {
  // Slots 0 and 2 leave a gap after each binding, which the continuation descriptors in slots 1
  // and 3 fill.
  vertex_binding_slot bindings[] = {
      {.slot = 0, .mode = gpu::AttributeBufferType::Linear, .binding = 0, .stride = 16},
      {.slot = 2, .mode = gpu::AttributeBufferType::MagicDivisor, .binding = 1, .stride = 8, .input_rate = 1}};
  std::array<uint8_t, 2> pairs[] = {{0, 0}, {1, 1}};
  gpu::Attribute attributes[] = {gpu::Attribute::make(0, 0x1234, 4), gpu::Attribute::make(2, 0x1234, 0)};
  vertex_input_template input{.attribute_count = 2,
                              .binding_count = 2,
                              .location_count = 2,
                              .slot_count = 4,
                              .offset_table = true,
                              .bindings = bindings,
                              .attribute_pairs = pairs,
                              .attributes = attributes};
  draw_state bound;
  bound.vertex_buffers[0] = {.address = 0x10000, .size = 256};
  // Address and offset add up to 0x20048. The buffer descriptor keeps 0x20040, and the remaining 8
  // bytes move into the offset of the attribute that reads this binding.
  bound.vertex_buffers[1] = {.address = 0x20040, .size = 64, .offset = 8};
  Reservation reservation;
  draw_record record;
  draw_vertex_input(input, reservation.allocation, bound, record);
  ASSERT_NE(record.attribute_buffers, 0u);
  EXPECT_EQ(record.attribute_buffers % 32, 0u);
  EXPECT_EQ(record.attribute_buffer_count, 4u);
  const auto* buffers = reinterpret_cast<const AttributeBuffer*>(record.attribute_buffers);
  EXPECT_EQ(buffers[0].address(), 0x10000u);
  EXPECT_EQ(buffers[0].get(AttributeBuffer::kStride), 16u);
  EXPECT_EQ(buffers[0].get(AttributeBuffer::kSize), 256u);
  EXPECT_EQ(buffers[1].get(AttributeBuffer::kType), gpu::AttributeBufferType::Continuation);
  EXPECT_EQ(buffers[2].get(AttributeBuffer::kType), gpu::AttributeBufferType::MagicDivisor);
  EXPECT_EQ(buffers[2].address(), 0x20040u);
  EXPECT_EQ(buffers[3].get(AttributeBuffer::kType), gpu::AttributeBufferType::Continuation);
  const auto* copied = reinterpret_cast<const gpu::Attribute*>(record.attributes);
  // Binding 0 has no remainder, so this attribute keeps the 4 that the template gave it.
  EXPECT_EQ(copied[0].get(gpu::Attribute::kOffset), 4);
  EXPECT_EQ(copied[1].get(gpu::Attribute::kOffset), 8);  // The binding's offset that its address could not take.
  // The request is worked out from the template alone, before any buffer is known. The sum here is
  // 160 bytes.
  const command_memory_request request = draw_vertex_input_request(input);
  EXPECT_EQ(request.gpu_bytes, 16 * 4 + 32 + 8 * 2 + 8 + 8 * 4 + 8u);
}

}  // namespace
}  // namespace quor::vulkan
