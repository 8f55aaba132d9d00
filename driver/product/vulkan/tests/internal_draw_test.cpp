// Internal draws: their corners, renderer state, memory and records.
#include "vulkan/src/commands/meta/internal_draw.h"

#include "vulkan/src/commands/meta/internal_draw_context.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "vulkan/src/commands/meta/internal_pipelines.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;
using gpu::RendererState;
using gpu::StencilFace;

TEST(ExtendCoordinates, MovesTheCornersOutToTheTarget) {
  // The eight floats are four corners of x and y: top left, top right, bottom left, bottom right.
  // Rectangles include their last pixel, so 16 to 31 is 16 pixels wide.
  struct Row {
    pixel_rect rectangle;
    uint8_t flags;
    std::array<float, 8> given, extended;
  };
  // In the first row the coordinate grows by 1/16 a pixel: 16 pixels before the rectangle it is
  // -1, and at 64, 32 pixels past its end, it is 1 + 2 = 3. The second row gives the inner corners
  // as 9 to show that they are overwritten. In the third, x runs over the 16 rows and goes from -1
  // to 3, while y runs over the 32 columns and goes from 0 to 2.
  const Row rows[] = {
      // A quarter of a 64 x 64 target, the rectangle's texture coordinates from 0 to 1.
      {{16, 16, 31, 31}, 0, {0, 0, 0, 0, 0, 0, 1, 1}, {-1, -1, 3, -1, -1, 3, 3, 3}},
      // The whole target: nothing moves but the two inner corners, which follow the outer ones.
      {{0, 0, 63, 63}, 0, {0, 0, 9, 9, 9, 9, 64, 32}, {0, 0, 64, 0, 0, 32, 64, 32}},
      // Transposed: x follows the rows, and the inner corners swap roles.
      {{0, 16, 31, 31}, internal_coordinate_flag::transposed, {0, 0, 0, 0, 0, 0, 1, 1}, {-1, 0, -1, 2, 3, 0, 3, 2}},
  };
  for (const Row& row : rows) {
    std::array<float, 8> corners = row.given;
    extend_coordinates(corners.data(), 2, row.rectangle, 64, 64, row.flags);
    EXPECT_EQ(corners, row.extended) << &row - rows;
  }
  // Further components are left alone.
  std::array<float, 12> three = {0, 0, 7, 0, 0, 7, 0, 0, 7, 1, 1, 7};
  // The second argument is the distance between corners in floats. With 3, the x and y results are
  // those of the first row above and the third component stays 7 in all four corners.
  extend_coordinates(three.data(), 3, {16, 16, 31, 31}, 64, 64, 0);
  EXPECT_EQ(three, (std::array<float, 12>{-1, -1, 7, 3, -1, 7, -1, 3, 7, 3, 3, 7}));
}

TEST(InternalDrawState, CoversEverySampleAndTakesDepthAndStencilFromTheShader) {
  internal_draw_renderer_state out;
  // All three switches are on in this call and off in the one below, which reuses the same output.
  internal_draw_state(nullptr, true, out, true, true);
  const RendererState& state = out.state;
  EXPECT_EQ(state.get(RendererState::kDepthFunction), gpu::CompareFunction::Always);
  EXPECT_TRUE(state.get(RendererState::kDepthWrite));
  // One bit for each of 16 samples, so no sample is masked out at any sample count up to that.
  EXPECT_EQ(state.get(RendererState::kSampleMask), 0xffff);
  EXPECT_TRUE(state.get(RendererState::kMultisample));
  EXPECT_TRUE(state.get(RendererState::kPerSampleShading));
  EXPECT_TRUE(state.get(RendererState::kStencilTest));
  EXPECT_TRUE(state.get(RendererState::kStencilFromShader));
  EXPECT_EQ(state.get(RendererState::kFrontStencilWriteMask), 0xff);
  EXPECT_EQ(state.get(RendererState::kBackStencil), StencilFace::always_replace(0).bits);
  // The shader supplies the depth and stencil values, so they exist only after it has run, and the
  // update cannot come earlier.
  EXPECT_EQ(state.get(RendererState::kUpdateTiming), gpu::TestTiming::ForceLate);
  EXPECT_TRUE(state.get(RendererState::kMayBeKilled));

  internal_draw_state(nullptr, false, out, false, false);
  // The output still holds the state of the first call, so these lines also show that a call
  // writes its fields anew instead of adding to what was there.
  EXPECT_FALSE(out.state.get(RendererState::kDepthWrite));
  EXPECT_FALSE(out.state.get(RendererState::kStencilTest));
  EXPECT_FALSE(out.state.get(RendererState::kMultisample));
  // With nothing taken from the shader, the tests and updates no longer have to wait for it.
  EXPECT_EQ(out.state.get(RendererState::kKillTiming), gpu::TestTiming::WeakEarly);
  EXPECT_EQ(out.state.get(RendererState::kUpdateTiming), gpu::TestTiming::WeakEarly);
}

TEST(InternalSampler, FlagsChooseFilterAndCoordinates) {
  using gpu::SamplerDescriptor;
  // Without flags the sampler filters linearly and takes coordinates in texels, which fits corners
  // such as 0 to 64 in the preload test below.
  const SamplerDescriptor linear = internal_sampler(0);
  EXPECT_FALSE(linear.get(SamplerDescriptor::kMagnifyNearest));
  EXPECT_FALSE(linear.get(SamplerDescriptor::kNormalizedCoordinates));
  const SamplerDescriptor nearest = internal_sampler(internal_sampler_flag::nearest);
  // One flag switches both filters, for magnifying and for minifying.
  EXPECT_TRUE(nearest.get(SamplerDescriptor::kMagnifyNearest) && nearest.get(SamplerDescriptor::kMinifyNearest));
  EXPECT_TRUE(internal_sampler(internal_sampler_flag::normalized).get(SamplerDescriptor::kNormalizedCoordinates));
  // Coordinates outside the texture repeat its edge. The flags do not ask for this; it is checked
  // on a sampler made with the nearest flag alone.
  EXPECT_EQ(nearest.get(SamplerDescriptor::kWrapS), gpu::WrapMode::ClampToEdge);
}

// Command memory that the test owns: host memory, which has the same address for the simulated GPU. The requested
// bytes are zero-filled, as a reservation is, and what lies around them is not.
struct Arena {
  // Rounding the start up to 256 skips at most 255 bytes, so the 256 extra ones leave room for all
  // the requested bytes behind it. The pointers lead into this object's own vector, so a copy of
  // an arena would still write into the original's memory.
  explicit Arena(uint32_t bytes) : memory(bytes + 256, 0xcd) {
    allocation.gpu = reinterpret_cast<uint8_t*>(align_up(reinterpret_cast<uint64_t>(memory.data()), 256));
    start = allocation.gpu;
    std::fill_n(start, bytes, 0);
  }
  // Recording moves `allocation.gpu` forward, and the distance from `start` is what it has taken,
  // alignment gaps included.
  uint64_t used() const { return uint64_t(allocation.gpu - start); }

  std::vector<uint8_t> memory;
  command_allocation allocation;
  uint8_t* start = nullptr;
};

class InternalDrawRecord : public ::testing::Test {
 protected:
  test::OpenDevice device;
};

TEST_F(InternalDrawRecord, WithoutAPipelineWritesTheViewportAlone) {
  internal_draw draw;
  internal_draw_configure(draw, 2, 1, 1, 0, 0);
  command_memory_request request;
  // The request comes before the recording and sizes the memory for it, so it has to be an upper
  // bound on what internal_draw_record takes; the test checks this with `used`.
  internal_draw_request(draw, request, nullptr);
  EXPECT_EQ(request.gpu_bytes, 80u);
  EXPECT_EQ(request.gpu_alignment, 32u);

  Arena arena(request.gpu_bytes);
  DrawDescriptor descriptor;
  uint64_t viewport_address = 0;
  internal_draw_params params{.viewport_out = &viewport_address, .rectangle = {8, 0, 31, 15}, .state_address = 0x1000};
  // The pipeline that was passed in is returned, here none, and the viewport is written all the
  // same.
  EXPECT_EQ(internal_draw_record(draw, params, nullptr, arena.allocation, descriptor, true), nullptr);
  EXPECT_LE(arena.used(), request.gpu_bytes);
  ASSERT_NE(viewport_address, 0u);
  EXPECT_EQ(descriptor.get(DrawDescriptor::kViewport), viewport_address);
  EXPECT_EQ(descriptor.get(DrawDescriptor::kState), 0x1000u);
  EXPECT_TRUE(descriptor.get(DrawDescriptor::kWideAddresses));
  // Addresses in the descriptor can be read directly, because the arena is host memory.
  const auto& viewport = *reinterpret_cast<const gpu::Viewport*>(viewport_address);
  // The scissor includes its last pixel, as the rectangle does, so 31 and 15 are carried over
  // without adding one. The minimum y is 0 and is left to the default.
  EXPECT_EQ(viewport, (gpu::Viewport{.scissor_min_x = 8, .scissor_max_x = 31, .scissor_max_y = 15}));
  // The draw was configured with two coordinate components, yet without a pipeline no varying is
  // set up for them.
  EXPECT_EQ(descriptor.get(DrawDescriptor::kVaryings), 0u);
}

TEST_F(InternalDrawRecord, AColourPreloadWritesItsTexturesCornersAndClearBlock) {
  colour_formats formats{};
  formats[0] = formats[1] = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  // The mask 0x3 loads the first two targets, and the flags mark the second one as cleared, so
  // that the shader needs the values of the clear block as well as the textures.
  const program_record* pipeline = internal_pipeline_color_load(*device, formats, 0, 0x3, 0, {0, 1});
  ASSERT_NE(pipeline, nullptr);

  internal_draw draw;
  // The last argument is the size of the uniform data: 36 words of 4 bytes, 144 in all.
  internal_draw_configure(draw, 2, 1, 8, 0, 144);
  command_memory_request without_corners, request;
  internal_draw draw_without_corners = draw;
  // With no components the request leaves out the corners and what describes them, so the
  // difference between the two requests is their cost.
  draw_without_corners.components = 0;
  internal_draw_request(draw_without_corners, without_corners, pipeline);
  internal_draw_request(draw, request, pipeline);
  // Four corners of one float take 16 bytes a component, so two components take 32; the other 128
  // bytes do not depend on the data of the corners.
  EXPECT_EQ(request.gpu_bytes - without_corners.gpu_bytes, 16u * 2 + 128);

  // The clear block: eight colours, then the render area.
  std::array<uint32_t, 36> uniforms{};
  // All 32 colour words differ, so a push value copied from the wrong offset does not match.
  for (uint32_t i = 0; i < 32; ++i) uniforms[i] = 0x100 + i;
  uniforms[32] = 8, uniforms[33] = 0, uniforms[34] = 31, uniforms[35] = 31;
  // Both views borrow this one record through a span, so it has to live until the draw is
  // recorded.
  const gpu::PlaneRecord plane{gpu::PlanePointer::from_bits(0x40000), 256, 0};
  std::array<internal_texture_source, 8> textures{};
  for (unsigned i = 0; i < 2; ++i) {
    textures[i].view = {.dimension = view_dimension::two_d,
                        .aspect = VK_IMAGE_ASPECT_COLOR_BIT,
                        .view_format = formats[i],
                        .image_format = formats[i],
                        .width = 64,
                        .height = 32,
                        .planes = std::span(&plane, 1)};
  }
  const std::array<float, 8> corners = {0, 0, 64, 0, 0, 32, 64, 32};
  internal_draw_params params{.width = 64,
                              .height = 32,
                              .coordinates = corners.data(),
                              .uniform_data = uniforms.data(),
                              .textures = textures,
                              .sampler_flags = internal_sampler_flag::nearest,
                              .rectangle = {0, 0, 63, 31}};
  Arena arena(request.gpu_bytes);
  DrawDescriptor descriptor;
  EXPECT_EQ(internal_draw_record(draw, params, pipeline, arena.allocation, descriptor, true), pipeline);
  // Holds the recording to the size asked for beforehand, now with textures, samplers, corners and
  // uniforms in it.
  EXPECT_LE(arena.used(), request.gpu_bytes);

  // The corners as a linear varying of two floats.
  const auto* buffer = reinterpret_cast<const gpu::AttributeBuffer*>(descriptor.get(DrawDescriptor::kVaryingBuffers));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->get(gpu::AttributeBuffer::kType), gpu::AttributeBufferType::Linear);
  // Two floats make a stride of 8 bytes, and four corners make 32 bytes in all.
  EXPECT_EQ(buffer->get(gpu::AttributeBuffer::kStride), 8u);
  EXPECT_EQ(buffer->get(gpu::AttributeBuffer::kSize), 32u);
  const auto* data = reinterpret_cast<const float*>(buffer->address());
  // The rectangle is the whole 64 x 32 target, so extending the corners leaves them as they were
  // given.
  EXPECT_EQ(std::vector<float>(data, data + 8), std::vector<float>(corners.begin(), corners.end()));
  ASSERT_NE(descriptor.get(DrawDescriptor::kVaryings), 0u);

  // Both textures, each with its sampler.
  const auto* texture_table =
      reinterpret_cast<const gpu::TextureDescriptor*>(descriptor.get(DrawDescriptor::kTextures));
  const auto* samplers = reinterpret_cast<const gpu::SamplerDescriptor*>(descriptor.get(DrawDescriptor::kSamplers));
  ASSERT_NE(texture_table, nullptr);
  ASSERT_NE(samplers, nullptr);
  // Each descriptor names its plane records, copied into command memory.
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_NE(texture_table[i], gpu::TextureDescriptor()) << i;
  }
  // The third source was left unset, and its place in the table holds a default descriptor.
  EXPECT_EQ(texture_table[2], gpu::TextureDescriptor());
  EXPECT_EQ(samplers[1], internal_sampler(internal_sampler_flag::nearest));

  // The shader's push values come from the clear block: its template copies from the block's offsets.
  const stage_program* fragment = pipeline->entry(program_kind::kFragment);
  ASSERT_NE(fragment, nullptr);
  const auto* push = reinterpret_cast<const uint8_t*>(descriptor.get(DrawDescriptor::kPushUniforms));
  ASSERT_NE(push, nullptr);
  // Without this check an empty template would let the loop below pass without comparing anything.
  ASSERT_FALSE(fragment->facts.push_template.empty());
  // An entry copies `size` bytes from `source_offset` in the uniform data to `destination` in the
  // push area; the loop replays that and compares the bytes.
  for (const push_value_entry& entry : fragment->facts.push_template) {
    EXPECT_EQ(std::memcmp(push + entry.destination,
                          reinterpret_cast<const uint8_t*>(uniforms.data()) + entry.source_offset, entry.size),
              0)
        << entry.destination;
  }
}

TEST_F(InternalDrawRecord, AContextLoadsTheDestinationOnlyWhereWritingWouldLoseIt) {
  struct Row {
    VkFormat format;
    bool compressed;
    uint32_t aspect;
    pixel_rect rectangle;
    bool preload;
  };
  constexpr uint32_t colour = VK_IMAGE_ASPECT_COLOR_BIT;
  // On the 64 x 64 target a compressed layout needs a load when a write leaves part of the data
  // behind. A rectangle that starts at x = 2 cuts through the 4 x 4 blocks of ETC2. Writing the
  // stencil of a packed depth and stencil format would lose its depth; writing both aspects, or
  // the stencil of a format that has nothing else, leaves nothing to keep.
  const Row rows[] = {
      {VK_FORMAT_R8G8B8A8_UNORM, false, colour, {3, 3, 9, 9}, false},  // An uncompressed layout keeps the rest.
      {VK_FORMAT_R8G8B8A8_UNORM, true, colour, {0, 0, 63, 63}, false},
      {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, true, colour, {2, 0, 63, 63}, true},
      {VK_FORMAT_D24_UNORM_S8_UINT, true, VK_IMAGE_ASPECT_STENCIL_BIT, {0, 0, 63, 63}, true},
      {VK_FORMAT_D24_UNORM_S8_UINT,
       true,
       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
       {0, 0, 63, 63},
       false},
      {VK_FORMAT_S8_UINT, true, VK_IMAGE_ASPECT_STENCIL_BIT, {0, 0, 63, 63}, false},
  };
  internal_draw_context context;
  context.init(*device->job_state, 2, 4, 1, 0, 0);
  for (const Row& row : rows) {
    // One context serves all the rows, so the request is emptied first; otherwise the memory of an
    // earlier row would count towards this one.
    context.reset_request();
    const layout_flags flags = row.compressed ? layout_flags(LayoutFlag::Ofbc) : layout_flags();
    context.decide_preload(flags, format_id_of(row.format), row.aspect, 64, 64, row.rectangle);
    EXPECT_EQ(context.preload_needed, row.preload) << &row - rows;
    // The flush that follows a load is part of the job's memory.
    const command_memory_request without = context.working_request;
    EXPECT_EQ(context.memory_needs().gpu_bytes > without.gpu_bytes, row.preload) << &row - rows;
  }
  // A load covers whole blocks around the rectangle.
  context.decide_preload(layout_flags(LayoutFlag::Ofbc), format_id_of(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK), colour, 64,
                         64, {2, 5, 9, 9});
  // The start is rounded down to a block and the last pixel up to a block's end: 2 becomes 0, 5
  // becomes 4, and 9 becomes 11, the last pixel of the block from 8 to 11.
  EXPECT_EQ(context.preload_rect, (pixel_rect{0, 4, 11, 11}));
}

}  // namespace
}  // namespace quor::vulkan
