// The fragment programs of blits, read-backs and write-back, run on the simulator as frame shaders of a fragment job
// over an RGBA8 target with depth and stencil, drawn as the back-end's own draws record them, against the texels that
// the CPU finds at the transformed coordinates.
#include <gtest/gtest.h>

#include <cmath>

// First: the other headers declare the entry points of the loader's interface too.
#include "vulkan/tests/submission_fixture.h"

#include "cmar/event.h"
#include "cutils/small_float.h"
#include "gpu/descriptors/blend.h"
#include "gpu/descriptors/framebuffer.h"
#include "vulkan/src/commands/meta/internal_draw.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/ycbcr_matrices.h"

namespace quor::vulkan {
namespace {

using gpu::FramebufferDescriptor;
using gpu::RenderTarget;

// Twice the side of the source, so that in a blit of the whole source each texel covers 2 x 2
// pixels.
constexpr uint32_t kTarget = 16;  // Pixels on a side.
constexpr uint32_t kSource = 8;
// Shared by everything that one test takes. Nothing is given back between the cases of a test, so
// the sum over all its cases has to fit.
constexpr size_t kMemoryBytes = 1 << 20;
// The capacity reserved for plane records, and so the most sources that one test may make.
constexpr size_t kMaxSources = 16;

// The texel of an 8 x 8 x depth source at (x, y, z): each byte tells where it lies.
uint32_t texel_at(uint32_t x, uint32_t y, uint32_t z) { return x | y << 8 | z << 16 | 0xff000000u; }

// Gives the tests GPU memory that the CPU can also read and write. A test makes its sources, which
// writes texels and describes them by a view, then calls draw, which builds the renderer state,
// the frame shader, the framebuffer and the fragment job in that memory, runs the job and returns
// copies of the three targets. What is handed out stays in place until the fixture is torn down,
// so addresses stored in descriptors remain good for the whole test.
class FragmentPrograms : public test::QueueSubmission {
 protected:
  void SetUp() override {
    // The base sets up the device, whose heap the next line allocates from.
    QueueSubmission::SetUp();
    ASSERT_EQ(cmem_gpu_alloc(record().backend.job_state->second_heap, data_, kMemoryBytes, 12), Result::Ok);
    next_ = reinterpret_cast<uint8_t*>(data_.address);
    // The views keep pointers to elements of this vector. Reserving up front keeps it from moving
    // them when later sources are added.
    planes_.reserve(kMaxSources);
  }
  void TearDown() override {
    // Freed while the base's device still exists. The handle is empty if the set-up failed before
    // or at the allocation, and the tear-down runs even then.
    if (data_) cmem_gpu_free(data_);
    QueueSubmission::TearDown();
  }

  template <typename T>
  T* take(size_t count, size_t alignment = 64) {
    // A bump allocator: the placement rounds the cursor up to the alignment and moves it past the
    // bytes, and the moved cursor is kept for the next call. The memory is not cleared here, so
    // callers write what they rely on.
    command_allocation allocation{.gpu = next_};
    uint8_t* placed = place_gpu_bytes(allocation, alignment, count * sizeof(T));
    next_ = allocation.gpu;
    return reinterpret_cast<T*>(placed);
  }

  // A source of size x size x `depth` texels of `format`, each the bytes that `texel(x, y, z)` gives.
  template <typename Texel, typename TexelAt>
  internal_texture_source source(VkFormat format, uint32_t aspect, uint32_t depth, uint32_t size, TexelAt texel) {
    // Texels are packed without padding: row stride is size texels and slice stride size x size.
    // With a size of 8, the texel at (1, 2, 3) is at index (3 * 8 + 2) * 8 + 1 = 209.
    Texel* texels = take<Texel>(size * size * depth);
    for (uint32_t z = 0; z < depth; ++z) {
      for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) texels[(z * size + y) * size + x] = texel(x, y, z);
      }
    }
    // One more source than was reserved would move the records that earlier views point at.
    EXPECT_LT(planes_.size(), kMaxSources);
    planes_.push_back({gpu::PlanePointer::from_bits(gpu_address_of(texels)), int32_t(size * sizeof(Texel)),
                       int32_t(size * size * sizeof(Texel))});
    // A depth of one gives a 2D view and anything deeper a 3D one, which must match the kind of
    // texture that the program samples. View and image have the same format, so no
    // reinterpretation takes place.
    view_descriptor_params view{.dimension = depth > 1 ? view_dimension::three_d : view_dimension::two_d,
                                .aspect = aspect,
                                .view_format = format_id_of(format),
                                .image_format = format_id_of(format),
                                .width = size,
                                .height = size,
                                .depth = depth,
                                .planes = {&planes_.back(), 1},
                                .layer_stride = size * size * sizeof(Texel)};
    return {view};
  }
  internal_texture_source source(uint32_t depth, uint32_t size = kSource) {
    return source<uint32_t>(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, depth, size, texel_at);
  }

  // What the target holds: an RGBA8 colour, and a 32-bit float depth and 8-bit stencil.
  struct Target {
    // Copies in row order, pixel (x, y) at y * kTarget + x, that stay as they are when a later
    // draw takes more memory.
    std::vector<uint32_t> colour;
    std::vector<float> depth;
    std::vector<uint8_t> stencil;
  };

  // Draws `program` in frame-shader slot `slot` over the whole target, whose colour holds `background` first, and
  // gives what the target holds afterwards. `aspects` are the depth and stencil that the program writes.
  Target draw(internal_program id, gpu::FrameShaderSlot slot, const internal_draw& draw, internal_draw_params params,
              uint32_t background, uint32_t aspects = 0, bool blends = true) {
    const program_record* program = record().backend.job_state->internal_programs[to_underlying(id)];
    EXPECT_NE(program, nullptr);
    // The failed expectation does not stop the test, so an empty result is returned; callers
    // assert the size before they index it.
    if (!program) return {};
    constexpr uint32_t kPixels = kTarget * kTarget;
    uint32_t* target = take<uint32_t>(kPixels);
    std::fill_n(target, kPixels, background);
    // Depth and stencil get no background. An aspect that the program does not write is expected
    // to come out as zero, from the tile and not from this memory.
    float* depth = take<float>(kPixels);
    uint8_t* stencil = take<uint8_t>(kPixels);

    // The blend descriptor has to follow the renderer state directly, so both are taken as one
    // block.
    struct StateBlock {
      gpu::RendererState state;
      gpu::BlendDescriptor blend;
    };
    // Built in host memory and then copied into the block. The two aspect arguments say whether
    // the program writes depth and stencil.
    internal_draw_renderer_state state;
    internal_draw_state(program, false, state, aspects & VK_IMAGE_ASPECT_DEPTH_BIT,
                        aspects & VK_IMAGE_ASPECT_STENCIL_BIT);
    auto* block = take<StateBlock>(1);
    block->state = state.state;
    // Even with blending off the descriptor stays enabled and keeps its conversion from the
    // shader's 32-bit floats to the RGBA8 tile; just the way the output is combined changes.
    block->blend =
        (blends ? gpu::BlendDescriptor::replace() : gpu::BlendDescriptor::off())
            .set(gpu::BlendDescriptor::kEnable, true)
            .set(gpu::BlendDescriptor::kConversion,
                 gpu::TileConversion::make(format_code(gpu::FormatIndex::TileRgba8), gpu::RegisterFormat::F32).bits);
    // The parameters came by value, so the caller fills in coordinates, uniforms and textures, and
    // the fields that depend on the target are set here. The rectangle's far corner is inclusive,
    // hence 15 for 16 pixels.
    params.width = params.height = kTarget;
    params.rectangle = {0, 0, kTarget - 1, kTarget - 1};
    params.state_address = gpu_address_of(block);

    // Holds one draw for each frame-shader slot. Just the chosen slot is recorded, and the
    // framebuffer must enable that same slot further down.
    auto* shaders = take<gpu::FrameShaderBlock>(1, alignof(gpu::FrameShaderBlock));
    // The recording places its own data behind the cursor and advances it through this allocation.
    // It returns the program that it used, which must be the one asked for.
    command_allocation allocation{.gpu = next_};
    EXPECT_EQ(internal_draw_record(draw, params, program, allocation, shaders->draws[to_underlying(slot)], false),
              program);
    // Without this, the next block taken would overlap what the draw just recorded.
    next_ = allocation.gpu;

    // Extension and colour target lie directly behind the descriptor, in this order, so the three
    // must stay one block.
    struct Framebuffer {
      FramebufferDescriptor descriptor;
      gpu::FramebufferExtension extension;
      RenderTarget target;
    };
    auto* frame = take<Framebuffer>(1);
    // Sizes are stored less one and the area's maximum is inclusive, so all four fields hold 15.
    // The shader block's address and the mode of the chosen slot go together: the mode makes the
    // slot's draw run, whatever the frame contains.
    frame->descriptor.set(FramebufferDescriptor::kWidthMinus1, kTarget - 1)
        .set(FramebufferDescriptor::kHeightMinus1, kTarget - 1)
        .set(FramebufferDescriptor::kAreaMaxX, kTarget - 1)
        .set(FramebufferDescriptor::kAreaMaxY, kTarget - 1)
        .set(FramebufferDescriptor::kFrameShaders, gpu_address_of(shaders))
        .set(FramebufferDescriptor::frame_shader_mode(slot), gpu::FrameShaderMode::Always)
        .set(FramebufferDescriptor::kHasExtension, true)
        .set(FramebufferDescriptor::kDepthPrecision, gpu::DepthPrecision::Float32)
        .set(FramebufferDescriptor::kDepthWriteBack, true)
        .set(FramebufferDescriptor::kStencilWriteBack, true);
    using gpu::FramebufferExtension;
    // Linear layouts let the CPU index the results by row and column. Strides are in bytes: 64 for
    // the float depth and 16 for the stencil. Clean tiles are written too, so that an aspect the
    // program leaves alone still replaces what was in memory.
    frame->extension.set(FramebufferExtension::kDepthFormat, gpu::DepthFormat::Z32Float)
        .set(FramebufferExtension::kDepthLayout, gpu::TargetLayout::Linear)
        .set(FramebufferExtension::kDepth, gpu_address_of(depth))
        .set(FramebufferExtension::kDepthRowStride, kTarget * sizeof(float))
        .set(FramebufferExtension::kStencilFormat, gpu::StencilFormat::S8)
        .set(FramebufferExtension::kStencilLayout, gpu::TargetLayout::Linear)
        .set(FramebufferExtension::kStencil, gpu_address_of(stencil))
        .set(FramebufferExtension::kStencilRowStride, kTarget)
        .set(FramebufferExtension::kWriteCleanTiles, true);
    // A tile that nothing met is written back only when blending.
    frame->target.set(RenderTarget::kWriteBack, true)
        .set(RenderTarget::kWriteCleanTiles, blends)
        .set(RenderTarget::kLayout, gpu::TargetLayout::Linear)
        .set(RenderTarget::kTileFormat, gpu::TileFormat::Rgba8)
        .set(RenderTarget::kFormat, gpu::WriteBackFormat::Rgba8)
        .set(RenderTarget::kStorageOrder, gpu::Swizzle::make(gpu::kIdentitySelection).bits)
        .set(RenderTarget::kAddress, gpu_address_of(target))
        .set(RenderTarget::kRowStride, kTarget * sizeof(uint32_t));

    // Constructed in place, so that the job starts out with the defaults of its type and not with
    // whatever the memory held.
    auto* job = new (take<gpu::FragmentJob>(1)) gpu::FragmentJob;
    // Bounds count tiles, not pixels, and are inclusive.
    job->bounds.set(gpu::TileBounds::kMaxX, (kTarget - 1) / gpu::kTileSize)
        .set(gpu::TileBounds::kMaxY, (kTarget - 1) / gpu::kTileSize);
    job->framebuffer = gpu::FramebufferPointer::make(gpu_address_of(frame), true, 1);
    // Returns after the job is complete, which makes the copies on the next line valid. A failed
    // assertion inside leaves just that function; the test is then marked as failed but the copies
    // are still made.
    run(*job);
    return {{target, target + kPixels}, {depth, depth + kPixels}, {stencil, stencil + kPixels}};
  }

  // Returns nothing because the fatal assertions used here need a void function. It puts the chain
  // on the fixture's first queue, flushes it and waits, so the job and all that it points at must
  // stay in place until then.
  void run(gpu::FragmentJob& job) {
    cmar_job_chain chain{gpu_address_of(&job), gpu::CoreRequirement::Fragment};
    queue_backend& queue = backend(0);
    RefPtr<cmar_event> event;
    ASSERT_EQ(cmar_enqueue_commands(*queue.cmd_queue, queue.client, &chain, nullptr, nullptr, nullptr, &event),
              Result::Ok);
    ASSERT_EQ(cmar_queue_flush(*queue.cmd_queue), Result::Ok);
    // The simulator's last fault is added to the message, since the event's status alone does not
    // tell why a job failed.
    ASSERT_EQ(cmar_event_wait(*event), EventStatus::Complete) << sim::control::last_fault();
  }

  cmem_gpu_handle data_;
  uint8_t* next_ = nullptr;
  std::vector<gpu::PlaneRecord> planes_;  // Of every source, which the views point at.
};

// The blit transform of a source box onto the whole target, as the blit builder computes it.
std::array<float, 8> transform(std::array<float, 2> from, std::array<float, 2> to, bool transposed, float depth) {
  // The step in the source for one pixel of the target; it is negative when the box is given from
  // its far side, which mirrors the image. The box from 0 to 8 gives 0.5, and from 8 to 0 gives
  // -0.5.
  const float x = (to[0] - from[0]) / kTarget, y = (to[1] - from[1]) / kTarget;
  // Half a step is added to sample at pixel centres. For the box from 0 to 8 the offset is 0.25,
  // so pixel 3 reads at 1.75, texel 1. Mirrored, the offset is 7.75 and pixel 0 reads texel 7. The
  // sum is made in double and rounded to float once.
  const float x_offset = float(double(from[0]) + double(x) * 0.5), y_offset = float(double(from[1]) + double(y) * 0.5);
  // Two rows of factors for pixel x, pixel y and a constant, the first for the source's x and the
  // second for its y; the last value is the slice. Transposed, source x follows pixel y: for the
  // box from (2, 4) to (6, 8), pixel (0, 15) reads at x = 15 * 0.25 + 2.125 = 5.875 and y = 4.125,
  // which is texel (5, 4).
  if (transposed) return {0, x, x_offset, 0, y, 0, y_offset, depth};
  return {x, 0, x_offset, 0, 0, y, y_offset, depth};
}

TEST_F(FragmentPrograms, ReadTheSourceWhereTheTransformSays) {
  struct Case {
    const char* name;
    std::array<float, 2> from, to;  // The source box, in texels.
    bool transposed;
    uint32_t depth;
    // The centre of a slice: 2.5 lies in slice 2. The 2D cases have just slice 0.
    float z;  // In the source, in texels.
  };
  const Case cases[] = {
      {"twice as large", {0, 0}, {8, 8}, false, 1, 0},
      {"mirrored in x", {8, 0}, {0, 8}, false, 1, 0},
      {"part, transposed", {2, 4}, {6, 8}, true, 1, 0},
      {"from slice 2 of a 3D source", {0, 0}, {8, 8}, false, 4, 2.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal_draw blit;
    internal_draw_configure(blit, 0, 1, 1, 0, 32);
    const internal_texture_source texture = source(c.depth);
    const std::array<float, 8> uniforms = transform(c.from, c.to, c.transposed, c.z);
    // Holds pointers to the uniforms and the texture, which therefore are locals that outlive the
    // draw. Nearest sampling makes the result one exact texel, so the comparison needs no
    // tolerance.
    internal_draw_params params{
        .uniform_data = uniforms.data(), .textures = {&texture, 1}, .sampler_flags = internal_sampler_flag::nearest};
    // The 2D and 3D samplings are separate programs; this condition must agree with the one that
    // picks the view's dimension.
    const internal_program program = c.depth > 1 ? internal_program::BLIT_IMAGE_COLOR_T3D_INONE_ONONE
                                                 : internal_program::BLIT_IMAGE_COLOR_T2D_INONE_ONONE;
    const std::vector<uint32_t> texels = draw(program, gpu::FrameShaderSlot::ColorLoad, blit, params, 0).colour;
    ASSERT_EQ(texels.size(), kTarget * kTarget);
    for (uint32_t y = 0; y < kTarget; ++y) {
      for (uint32_t x = 0; x < kTarget; ++x) {
        // The CPU repeats the shader's arithmetic from the same uniforms, so what is tested is
        // that the program uses them as laid out, for swapped and mirrored axes too.
        const float along = uniforms[0] * x + uniforms[1] * y + uniforms[2];
        const float across = uniforms[4] * x + uniforms[5] * y + uniforms[6];
        const auto texel = [](float coordinate) { return uint32_t(std::floor(coordinate)); };
        EXPECT_EQ(texels[y * kTarget + x], texel_at(texel(along), texel(across), texel(c.z))) << x << ", " << y;
      }
    }
  }
}

TEST_F(FragmentPrograms, TurnYcbcrIntoColourByTheModelsMatrix) {
  struct Case {
    internal_program program;
    VkSamplerYcbcrModelConversion model;
    VkSamplerYcbcrRange range;
  };
  using enum internal_program;
  const Case cases[] = {
      {BLIT_IMAGE_COLOR_YUV_BT601FULL, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, VK_SAMPLER_YCBCR_RANGE_ITU_FULL},
      {BLIT_IMAGE_COLOR_YUV_BT601NARROW, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601,
       VK_SAMPLER_YCBCR_RANGE_ITU_NARROW},
      {BLIT_IMAGE_COLOR_YUV_BT709, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709, VK_SAMPLER_YCBCR_RANGE_ITU_NARROW},
  };
  // Sampled, a YCbCr image gives Cr, Y and Cb as red, green and blue.
  const auto ycbcr_at = [](uint32_t x, uint32_t y, uint32_t) {
    // The three vary differently over x and y, so that a swap of channels shows. At (7, 7) luma is
    // 219, blue 215 and red 83; all stay within a byte, and no carry reaches the neighbouring
    // channel.
    const uint32_t luma = 16 + 27 * x + 2 * y, blue = 40 + 25 * x, red = 230 - 21 * y;
    return red | luma << 8 | blue << 16 | 0xff000000u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(unsigned(c.program));
    internal_draw blit;
    internal_draw_configure(blit, 0, 1, 1, 0, 32);
    const internal_texture_source texture =
        source<uint32_t>(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 1, kSource, ycbcr_at);
    const std::array<float, 8> uniforms = transform({0, 0}, {float(kSource), float(kSource)}, false, 0);
    internal_draw_params params{
        .uniform_data = uniforms.data(), .textures = {&texture, 1}, .sampler_flags = internal_sampler_flag::nearest};
    const std::vector<uint32_t> texels = draw(c.program, gpu::FrameShaderSlot::ColorLoad, blit, params, 0).colour;
    ASSERT_EQ(texels.size(), kTarget * kTarget);
    // Looked up by model and range, the same pair that the program of this case stands for.
    const ycbcr_matrix& matrix = ycbcr_matrix_of(ycbcr_matrix_entry(c.model, c.range));
    for (uint32_t y = 0; y < kTarget; ++y) {
      for (uint32_t x = 0; x < kTarget; ++x) {
        // The whole 8 x 8 source covers 16 x 16 pixels, so halving the pixel's coordinates gives
        // the texel.
        const uint32_t sampled = ycbcr_at(x / 2, y / 2, 0);
        // Reorders the channels into Y, Cb, Cr, the order of the matrix's columns. The constant 1
        // makes the fourth column an offset.
        const float ycbcr[4] = {float(sampled >> 8 & 0xff) / 255, float(sampled >> 16 & 0xff) / 255,
                                float(sampled & 0xff) / 255, 1};
        const uint32_t texel = texels[y * kTarget + x];
        for (unsigned channel = 0; channel < 3; ++channel) {
          float value = 0;
          // The matrix is stored as half floats and each row gives one colour channel.
          for (unsigned term = 0; term < 4; ++term) value += cutils_f16_to_f32(matrix[channel][term]) * ycbcr[term];
          const int expected = int(std::lround(std::clamp(value, 0.0f, 1.0f) * 255));
          // One step of tolerance, as the shader and this loop may round differently; clamping
          // comes first because the matrix can leave the range from 0 to 1.
          EXPECT_NEAR(int(texel >> (8 * channel) & 0xff), expected, 1) << x << ", " << y << " channel " << channel;
        }
        EXPECT_EQ(texel >> 24, 0xffu);
      }
    }
  }
}

TEST_F(FragmentPrograms, ReadBackTheDestinationUnderEachPixel) {
  internal_draw preload;
  internal_draw_configure(preload, 3, 1, 1, 0, 0);
  // As large as the target, since a read-back takes the texel under the pixel itself, without
  // scaling.
  const internal_texture_source destination = source(1, kTarget);
  constexpr float kFar = kTarget, kSlice = 0.5f;
  // Four corners of x, y and slice. Between 0 and 16 the interpolated coordinate at a pixel's
  // centre is x + 0.5, which lies in texel x.
  const float corners[] = {0, 0, kSlice, kFar, 0, kSlice, 0, kFar, kSlice, kFar, kFar, kSlice};
  internal_draw_params params{
      .coordinates = corners, .textures = {&destination, 1}, .sampler_flags = internal_sampler_flag::nearest};
  // The background's top byte is 0x12 while each expected texel has 0xff there, so a pixel that
  // the program missed cannot pass.
  const std::vector<uint32_t> texels = draw(internal_program::READBACK_1X_UNRESOLVED_COLOR_MRT1_ONONE,
                                            gpu::FrameShaderSlot::DepthStencilLoad, preload, params, 0x12345678)
                                           .colour;
  ASSERT_EQ(texels.size(), kTarget * kTarget);
  for (uint32_t y = 0; y < kTarget; ++y) {
    for (uint32_t x = 0; x < kTarget; ++x) EXPECT_EQ(texels[y * kTarget + x], texel_at(x, y, 0)) << x << ", " << y;
  }
}

TEST_F(FragmentPrograms, WriteDepthAndStencilFromTheirTextures) {
  constexpr uint32_t kDepth = VK_IMAGE_ASPECT_DEPTH_BIT, kStencil = VK_IMAGE_ASPECT_STENCIL_BIT;
  struct Case {
    internal_program program;
    uint32_t aspects;
    bool packed;  // From VK_FORMAT_D24_UNORM_S8_UINT.
    bool reads_back;
  };
  using enum internal_program;
  const Case cases[] = {
      {BLIT_IMAGE_DEPTH, kDepth, false, false},
      {BLIT_IMAGE_STENCIL, kStencil, false, false},
      {BLIT_IMAGE_DEPTH_STENCIL, kDepth | kStencil, false, false},
      {BLIT_IMAGE_D24S8, kDepth | kStencil, true, false},
      {READBACK_1X_UNRESOLVED_DEPTH, kDepth, false, true},
      {READBACK_1X_UNRESOLVED_STENCIL, kStencil, false, true},
      {READBACK_1X_UNRESOLVED_DEPTH_STENCIL, kDepth | kStencil, false, true},
      {READBACK_1X_UNRESOLVED_DEPTH_STENCIL_D24, kDepth | kStencil, true, true},
  };
  // Dividing by a power of two keeps the value exact in a float, which allows an exact comparison.
  // The added 1 keeps it from being zero, the value of a depth that was not written. The largest
  // is 256 / 512 = 0.5.
  const auto depth_at = [](uint32_t x, uint32_t y, uint32_t) { return float(x + kTarget * y + 1) / 512; };
  // At most 15 + 16 * 15 = 255 over the largest source, so it fits a byte without wrapping.
  const auto stencil_at = [](uint32_t x, uint32_t y, uint32_t) { return uint8_t(x + kTarget * y); };
  // Over the whole range, the upper half too, where a place of a float depth is nearly a step of the 24 bits.
  const auto packed_depth_at = [](uint32_t x, uint32_t y) { return (x + kTarget * y + 1) * 2654435761u >> 8; };
  const auto packed_at = [&](uint32_t x, uint32_t y, uint32_t z) {
    // Depth takes the low 24 bits and stencil the top byte, as the packed format stores them.
    return packed_depth_at(x, y) | uint32_t{stencil_at(x, y, z)} << 24;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(unsigned(c.program));
    // Read-backs map pixels to texels one to one; blits stretch the smaller source over the
    // target.
    const uint32_t size = c.reads_back ? kTarget : kSource;
    std::vector<internal_texture_source> textures;
    // A packed source is one texture with both aspects. Otherwise each aspect has its own, depth
    // before stencil, which is the order the programs with two textures read them in.
    if (c.packed) {
      textures.push_back(source<uint32_t>(VK_FORMAT_D24_UNORM_S8_UINT, kDepth | kStencil, 1, size, packed_at));
    } else {
      if (c.aspects & kDepth) textures.push_back(source<float>(VK_FORMAT_D32_SFLOAT, kDepth, 1, size, depth_at));
      if (c.aspects & kStencil) textures.push_back(source<uint8_t>(VK_FORMAT_S8_UINT, kStencil, 1, size, stencil_at));
    }
    internal_draw copy;
    const std::array<float, 8> uniforms = transform({0, 0}, {float(kSource), float(kSource)}, false, 0);
    constexpr float kFar = kTarget, kSlice = 0.5f;
    const float corners[] = {0, 0, kSlice, kFar, 0, kSlice, 0, kFar, kSlice, kFar, kFar, kSlice};
    // Refers to the vector's elements, so no texture may be added after this line.
    internal_draw_params params{.textures = textures, .sampler_flags = internal_sampler_flag::nearest};
    // The two kinds of program get their coordinates differently: read-backs from the corners
    // given with the draw, blits from the transform in the uniforms. Just one of the two is set,
    // and the draw has to be configured to match.
    if (c.reads_back) {
      internal_draw_configure(copy, 3, 1, uint8_t(textures.size()), 0, 0);
      params.coordinates = corners;
    } else {
      internal_draw_configure(copy, 0, 1, uint8_t(textures.size()), 0, 32);
      params.uniform_data = uniforms.data();
    }
    const gpu::FrameShaderSlot slot =
        c.reads_back ? gpu::FrameShaderSlot::DepthStencilLoad : gpu::FrameShaderSlot::ColorLoad;
    // The aspects tell the renderer state what the program writes; the colour target is not looked
    // at here.
    const Target target = draw(c.program, slot, copy, params, 0, c.aspects);
    ASSERT_EQ(target.depth.size(), kTarget * kTarget);
    for (uint32_t y = 0; y < kTarget; ++y) {
      for (uint32_t x = 0; x < kTarget; ++x) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const uint32_t sx = c.reads_back ? x : x / 2, sy = c.reads_back ? y : y / 2;
        const size_t pixel = y * kTarget + x;
        // Three cases: an aspect left alone reads zero, a packed depth is compared as 24-bit
        // integers after rounding to the nearest step, and a float depth has to match exactly. The
        // multiplication is done in double because a float lacks the digits for it.
        if (!(c.aspects & kDepth)) {
          EXPECT_EQ(target.depth[pixel], 0);
        } else if (c.packed) {
          // The depth that a 24-bit target stores as the source's bits again.
          EXPECT_EQ(uint32_t(double(target.depth[pixel]) * 0xffffff + 0.5), packed_depth_at(sx, sy));
        } else {
          EXPECT_EQ(target.depth[pixel], depth_at(sx, sy, 0));
        }
        EXPECT_EQ(target.stencil[pixel], c.aspects & kStencil ? stencil_at(sx, sy, 0) : 0);
      }
    }
  }
}

TEST_F(FragmentPrograms, TheWriteBackProgramHasTilesWrittenBackAndWritesNothing) {
  internal_draw write_back;
  // No textures, coordinates or uniforms: this program has no input to read.
  internal_draw_configure(write_back, 0, 1, 0, 0, 0);
  // Neither zero nor a value the tile starts with, so memory that was not written back would still
  // show it.
  constexpr uint32_t kBackground = 0x12345678;
  // The last argument turns off both the blending and the write-back of clean tiles. With the
  // latter off, the zeros can reach memory just because the program's draw made the tiles count as
  // touched.
  const std::vector<uint32_t> texels =
      draw(internal_program::DWB_SHADER_DEFAULT, gpu::FrameShaderSlot::ColorLoad, write_back, {}, kBackground, 0, false)
          .colour;
  // The tiles hold what they started with, which is not what memory held.
  EXPECT_EQ(texels, std::vector<uint32_t>(kTarget * kTarget, 0));
}

}  // namespace
}  // namespace quor::vulkan
