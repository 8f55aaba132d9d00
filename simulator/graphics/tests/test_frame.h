/*
 * Lets a test draw through the graphics pipeline without a driver. The public descriptors are
 * plain values in the test's hands: `draw` copies the current ones into a tiler job and runs it at
 * once, and `render` uploads the framebuffer with its targets and runs the fragment job. The two
 * meet in one tiler context, whose heap carries the binned primitives from the draws to the
 * render. Results land in `colors`, `second_colors` and `depth_stencil`, while a fault leaves as
 * an exception that `fault_of` turns into its message.
 */
#pragma once

#include <gmock/gmock.h>

#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/blend.h"
#include "gpu/descriptors/framebuffer.h"
#include "simulator/core/tests/test_machine.h"
#include "simulator/graphics/graphics_pipeline.h"

namespace quor::sim {

using Rgba = std::array<float, 4>;

// The position is what a vertex shader would leave behind: x and y in pixels, z as depth, and 1 /
// w in the last place.
struct TestVertex {
  gpu::Position position;
  Rgba color;
};

// Builds the tiler jobs and the fragment job of one pass by hand. A test changes the public descriptors between draws.
// The shader writes the vertices' colours, to a target of four floats unless `use_rgba8` is called.
class TestFrame : public TestMachine {
 public:
  using Framebuffer = gpu::FramebufferDescriptor;
  using State = gpu::RendererState;
  static constexpr int kSize = 40;  // Not a whole number of tiles.

  // The buffers and the context are allocated by their member initialisers, which run before this
  // body, so their addresses can be taken here.
  TestFrame() {
    using namespace gpu;
    framebuffer.set(Framebuffer::kWidthMinus1, kSize - 1)
        .set(Framebuffer::kHeightMinus1, kSize - 1)
        .set(Framebuffer::kHasExtension, true);
    // The area's maximum is inclusive, hence 39 for 40 pixels.
    framebuffer.set(Framebuffer::kAreaMaxX, kSize - 1)
        .set(Framebuffer::kAreaMaxY, kSize - 1)
        .set(Framebuffer::kClearDepth, 0.5f);
    framebuffer.set(Framebuffer::kDepthPrecision, DepthPrecision::Unorm24).set(Framebuffer::kDepthWriteBack, true);
    extension.set(FramebufferExtension::kDepthFormat, DepthFormat::Z24S8)
        .set(FramebufferExtension::kDepthLayout, TargetLayout::Linear);
    extension.set(FramebufferExtension::kDepth, address_of(depth_stencil))
        .set(FramebufferExtension::kDepthRowStride, kSize * sizeof(uint32_t));
    // Tiles that no primitive touches are stored too, so tests find the clear values there and not
    // whatever the memory held.
    extension.set(FramebufferExtension::kWriteCleanTiles, true);
    target.set(RenderTarget::kWriteBack, true)
        .set(RenderTarget::kWriteCleanTiles, true)
        .set(RenderTarget::kLayout, TargetLayout::Linear);
    target.set(RenderTarget::kStorageOrder, Swizzle::make(kIdentitySelection).bits)
        .set(RenderTarget::kAddress, address_of(colors));
    use_format(TileFormat::Raw128, WriteBackFormat::Raw128, FormatIndex::Rgba32Float, sizeof(Rgba));

    state.set(State::kSampleMask, State::kAllSamples)
        .set(State::kDepthFunction, CompareFunction::Always)
        .set(State::kMultisample, true);
    set_shader("{ wait(0)\n LD_VAR_IMM.v4 r0, _, 0\n}\n" + kBlendClause);
    primitive.set(Primitive::kClipMinDepth, true).set(Primitive::kClipMaxDepth, true);
    viewport.scissor_max_x = viewport.scissor_max_y = kSize - 1;
    std::span heap = allocate<uint64_t>(kHeapWords);
    // The heap starts empty: two of the addresses are its start, and the last is its end, 131072
    // bytes on. The record is uploaded writable, unlike the descriptors.
    TilerHeap record{0, uint32_t(heap.size_bytes()), address_of(heap), address_of(heap),
                     address_of(heap) + heap.size_bytes()};
    context_[0].set(TilerContext::kHeap, upload(std::vector{record}, Access::Read | Access::Write));
  }

  // Ends a fragment shader. The clause before it must leave the colour in r0 to r3.
  static inline const std::string kBlendClause =
      "{ end\n BLEND r0, r60, blend_descriptor_0.w0, blend_descriptor_0.w1\n}";

  // Takes effect from the next draw, since earlier ones have already copied `state`. An assembly
  // error fails the test but does not stop it.
  void set_shader(const std::string& text) {
    gpu::isa::Assembled assembled = gpu::isa::assemble(text);
    EXPECT_EQ(assembled.error, "");
    state.set(State::kShader, upload(assembled.code, Access::Read | Access::Execute));
  }

  // Uploads `fragment` as the shader, and `blend_shader` behind it as the blend shader that `blend_of_target` calls.
  // They are one upload, so that they share the high half of their addresses.
  void set_shaders(const std::string& fragment, const std::string& blend_shader,
                   gpu::BlendDescriptor& blend_of_target) {
    constexpr size_t kBlendShaderOffset = 256;
    gpu::isa::Assembled first = gpu::isa::assemble(fragment), second = gpu::isa::assemble(blend_shader);
    EXPECT_EQ(first.error + second.error, "");
    std::vector<uint8_t> code = first.code;
    // Pads the fragment shader up to the blend shader's offset. It must not assemble to more than
    // 256 bytes, or its end would be cut off.
    code.resize(kBlendShaderOffset);
    code.insert(code.end(), second.code.begin(), second.code.end());
    uint64_t address = upload(code, Access::Read | Access::Execute);
    state.set(State::kShader, address);
    // Only the low half of the address is kept, in units of 16 bytes: a low half of 0x1100 is
    // stored as 0x110. `blend_of_target` has to be `blend` or `second_blend` for `draw` to pick it
    // up.
    blend_of_target.set(gpu::BlendDescriptor::kMode, gpu::BlendMode::Shader)
        .set(gpu::BlendDescriptor::kShaderAddressDiv16, uint32_t(address + kBlendShaderOffset) / 16);
  }

  // A second render target, as the first is, into `second_colors`.
  void use_two_targets() {
    framebuffer.set(Framebuffer::kTargetCountMinus1, 1);
    // Copies the first target and its blending as they are now, so choose the format and blend
    // function before calling this.
    second_target = target;
    second_target.set(gpu::RenderTarget::kAddress, address_of(second_colors));
    second_blend = blend;
  }

  // The tile format, the stored format and the conversion must describe the same pixel. The row
  // stride follows from its size: 640 bytes for four floats, 160 for RGBA8. Only the first target
  // changes.
  void use_format(gpu::TileFormat tile, gpu::WriteBackFormat stored, gpu::FormatIndex conversion, unsigned pixel_size) {
    target.set(gpu::RenderTarget::kTileFormat, tile)
        .set(gpu::RenderTarget::kFormat, stored)
        .set(gpu::RenderTarget::kRowStride, kSize * pixel_size);
    blend.set(gpu::BlendDescriptor::kConversion,
              gpu::TileConversion::make(format_code(conversion), gpu::RegisterFormat::F32).bits);
  }
  void use_rgba8() {
    use_format(gpu::TileFormat::Rgba8, gpu::WriteBackFormat::Rgba8, gpu::FormatIndex::TileRgba8, sizeof(uint32_t));
  }

  void blend_with(gpu::BlendFunction function) {
    blend.set(gpu::BlendDescriptor::kMode, gpu::BlendMode::FixedFunction);
    blend.set(gpu::BlendDescriptor::kColorFunction, function.bits)
        .set(gpu::BlendDescriptor::kAlphaFunction, function.bits);
  }
  // Source + destination * (1 - 0). In the float target sums may pass 1, so overlaps can be
  // counted.
  void add_colors() {
    using Function = gpu::BlendFunction;
    blend_with(
        Function::make(Function::A::Source, Function::B::Destination, Function::C::Zero).set(Function::kInvertC, true));
  }

  // Needs at least one vertex, as counts are stored minus one. Empty `indices` mean that the
  // vertices are taken in order.
  void draw(gpu::DrawMode mode, const std::vector<TestVertex>& vertices, const std::vector<uint16_t>& indices = {}) {
    using namespace gpu;
    std::vector<Position> positions;
    std::vector<Rgba> varyings;
    for (const TestVertex& vertex : vertices) positions.push_back(vertex.position), varyings.push_back(vertex.color);
    TilerJob job{JobHeader::make(JobType::Tiler),
                 *Invocation::for_vertices(vertices.size(), 0),
                 primitive,
                 PrimitiveSize().set(PrimitiveSize::kConstant, size),
                 address_of(context_),
                 {},
                 descriptor};
    job.primitive.set(Primitive::kMode, mode)
        .set(Primitive::kCountMinus1, (indices.empty() ? vertices.size() : indices.size()) - 1);
    if (!indices.empty())
      job.primitive.set(Primitive::kIndexType, IndexType::U16).set(Primitive::kIndices, upload(indices));
    auto buffer = AttributeBuffer::make(AttributeBufferType::Linear, upload_aligned(varyings), sizeof(Rgba),
                                        varyings.size() * sizeof(Rgba));
    job.draw.set(DrawDescriptor::kPositions, upload(positions))
        .set(DrawDescriptor::kViewport, upload(std::vector{viewport}));
    // The blend descriptors must directly follow the state, the first target's first.
    job.draw.set(DrawDescriptor::kState, upload(std::vector<StateBlock>{{state, blend, second_blend}}))
        .set(DrawDescriptor::kVaryingBuffers, upload(std::vector{buffer}));
    // One varying, at offset 0 of buffer 0: the colour, which the shaders load as number 0.
    job.draw.set(DrawDescriptor::kVaryings,
                 upload(std::vector{Attribute::make(0, format_code(FormatIndex::Rgba32Float), 0)}));
    // Runs at once, so a malformed draw throws from here and not from `render`.
    GraphicsPipeline().run_job(environment, upload(std::vector{job}));
  }

  void cover(Rgba color, float depth = 0.5f) {
    // The long side runs from (80, 0) to (0, 80) and passes the frame's far corner, so one
    // triangle holds every sample.
    draw(gpu::DrawMode::Triangles,
         {{{0, 0, depth, 1}, color}, {{2 * kSize, 0, depth, 1}, color}, {{0, 2 * kSize, depth, 1}, color}});
  }

  void render() {
    using namespace gpu;
    framebuffer.set(Framebuffer::kTilerContext, address_of(context_));
    FragmentJob job;
    // The bounds are inclusive tile numbers. As kSize is not a whole number of tiles, the
    // rounded-down quotient is the number of the last, partial tile.
    job.bounds.set(TileBounds::kMaxX, kSize / kTileSize).set(TileBounds::kMaxY, kSize / kTileSize);
    job.framebuffer = FramebufferPointer::make(
        upload_aligned(std::vector<FramebufferBlock>{{framebuffer, extension, target, second_target}}), true, 1);
    GraphicsPipeline().run_job(environment, upload(std::vector{job}));
  }

  // Fits only the format of four floats. After `use_rgba8`, read through `stored`.
  Rgba color(int x, int y) const { return colors[y * kSize + x]; }
  // `index` counts in units of `Pixel`, so with the matching type pixel (x, y) is at y * kSize +
  // x.
  template <typename Pixel>
  Pixel stored(size_t index) const {
    return reinterpret_cast<const Pixel*>(colors.data())[index];
  }

  template <typename T>
  uint64_t upload_aligned(const std::vector<T>& values) {
    constexpr size_t kAlignment = 64;
    // The 64 spare bytes leave room to round up: 0x1010 becomes 0x1040. The address is used as a
    // host pointer as well.
    uint64_t address = align_up(address_of(allocate<uint8_t>(values.size() * sizeof(T) + kAlignment)), kAlignment);
    std::ranges::copy(values, reinterpret_cast<T*>(address));
    return address;
  }

  std::span<Rgba> colors = allocate<Rgba>(kSize * kSize);
  std::span<uint32_t> depth_stencil = allocate<uint32_t>(kSize * kSize);
  std::span<Rgba> second_colors = allocate<Rgba>(kSize * kSize);
  Framebuffer framebuffer;
  gpu::FramebufferExtension extension;
  gpu::RenderTarget target;
  gpu::DrawDescriptor descriptor;
  State state;
  gpu::BlendDescriptor blend = gpu::BlendDescriptor::replace().set(gpu::BlendDescriptor::kEnable, true);
  gpu::RenderTarget second_target;            // Read when the framebuffer has two targets.
  gpu::BlendDescriptor second_blend = blend;  // Of the second target.
  gpu::Primitive primitive;
  gpu::Viewport viewport;
  float size = 1;

 private:
  static constexpr size_t kHeapWords = 1 << 14;
  // Uploaded as one piece, so the order of the members is the layout that the pipeline reads.
  struct StateBlock {
    State state;
    gpu::BlendDescriptor blend;
    gpu::BlendDescriptor second_blend;
  };
  // The extension and then the targets follow the framebuffer without gaps, so the order of
  // members matters here too.
  struct FramebufferBlock {
    Framebuffer framebuffer;
    gpu::FramebufferExtension extension;
    gpu::RenderTarget target;
    gpu::RenderTarget second_target;
  };

  // Shared by the draws and the render of a frame, which is how the render finds what was binned.
  std::span<gpu::TilerContext> context_ = allocate<gpu::TilerContext>(1);
};

// The message of the fault that `work` raises.
template <typename Work>
std::string fault_of(Work work) {
  // Only a GpuFault is caught. Without one the result is empty, so a test that expects part of a
  // message fails.
  try {
    work();
  } catch (const GpuFault& fault) {
    return fault.message;
  }
  return "";
}

}  // namespace quor::sim
