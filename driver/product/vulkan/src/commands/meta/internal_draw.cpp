/*
 * Sizes, places and fills the GPU records of a draw that consists of a fragment program alone.
 * internal_draw_request adds up room for what internal_draw_record later places, so both cover the
 * same things (viewport, uniform table, textures, push values, coordinates), and a change to one
 * needs the matching change in the other. Recording collects addresses in a local
 * stage_resource_table and turns it into the uniform table and descriptor fields once it is
 * filled. The renderer state is made apart, by internal_draw_state, and reaches the draw as an
 * address in the parameters.
 */
#include "vulkan/src/commands/meta/internal_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cutils/bits.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;
using gpu::RendererState;
using gpu::StencilFace;

constexpr uint32_t kViewportAlignment = 32;
constexpr uint32_t kViewportReservation = 48;
// Where the allocation stands when a record is placed is not known at request time, so the
// alignment is reserved on top of the size: 48 + 32 = 80 bytes here.
constexpr uint32_t kViewportSlack = kViewportReservation + kViewportAlignment;
constexpr uint32_t kVaryingRecordAlignment = 32;
constexpr uint32_t kCoordinateAlignment = 64;
// The 24 bytes of coordinate_varying, 32 for its alignment and 64 for that of the floats make 120,
// which 128 covers.
constexpr uint32_t kCoordinateSlack = 128;  // The varying record and both alignments.
constexpr uint32_t kUniformAlignment = 16;
constexpr uint32_t kDescriptorAlignment = 64;
constexpr uint32_t kUniformBufferEntryBytes = 8;
constexpr uint16_t kAllSamples = 0xffff;
constexpr uint8_t kAllStencilBits = 0xff;
constexpr unsigned kFloatSizeLog2 = 5;  // Of 32-bit float components, in format_float_word.

// Folds a null pipeline into a null stage, so that callers have one pointer to test.
const stage_program* fragment_of(const program_record* pipeline) {
  return pipeline ? pipeline->entry(program_kind::kFragment) : nullptr;
}

// What one texture slot writes: its descriptor, its sampler or storage image, and the plane records of every sample.
uint32_t texture_slot_bytes(const internal_draw& draw) {
  // The views are not known when memory is requested, so every plane of every sample is counted. A
  // sample count of 0 is taken as 1, or the plane records would drop out of the sum.
  const uint32_t records = uint32_t(kMaxImagePlanes) * std::max<uint32_t>(draw.samples, 1) * sizeof(gpu::PlaneRecord);
  const uint32_t reader = draw.sampled ? sizeof(gpu::TextureDescriptor) + sizeof(gpu::SamplerDescriptor)
                                       : sizeof(gpu::ImageBuffer) + sizeof(gpu::Attribute);
  return records + reader;
}

template <typename T>
T* place_array(command_allocation& allocation, uint32_t count, uint64_t alignment) {
  // An empty array takes no memory and gives null. Nothing is constructed in the bytes placed, so
  // the caller has to write what it relies on.
  return count ? reinterpret_cast<T*>(place_gpu_bytes(allocation, alignment, uint64_t{count} * sizeof(T))) : nullptr;
}

// Both callers skip a view without planes first, so there is a destination to copy to.
uint64_t place_plane_records(command_allocation& allocation, std::span<const gpu::PlaneRecord> records) {
  auto* placed = place_array<gpu::PlaneRecord>(allocation, uint32_t(records.size()), alignof(gpu::PlaneRecord));
  std::copy(records.begin(), records.end(), placed);
  return gpu_address_of(placed);
}

// A packed depth/stencil format read with both aspects is read as its four bytes, for the shaders that unpack it.
view_descriptor_params texture_view_of(const internal_texture_source& source) {
  // A copy is changed, so the source in the parameters stays as given. A view of depth alone or
  // stencil alone fails the test below and keeps its own format.
  view_descriptor_params view = source.view;
  const format_id d24s8 = format_id_of(VK_FORMAT_D24_UNORM_S8_UINT);
  constexpr uint32_t kBothAspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  if (view.view_format == d24s8 && (view.aspect & kBothAspects) == kBothAspects) {
    view.view_format = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
    view.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  }
  return view;
}

void record_textures(const internal_draw& draw, const internal_draw_params& params, command_allocation& allocation,
                     stage_resource_table& resources) {
  // Memory was requested for the configured count, so further sources are ignored; with fewer,
  // just those are placed: 3 configured and 2 given make 2 slots.
  const uint32_t count = std::min<uint32_t>(draw.texture_count, uint32_t(params.textures.size()));
  if (count == 0) return;
  if (draw.sampled) {
    // Each array is placed whole before the loop, because the shader's resources hold just its
    // start address; the plane records placed inside the loop would otherwise land between its
    // elements.
    auto* textures = place_array<gpu::TextureDescriptor>(allocation, count, kDescriptorAlignment);
    auto* samplers = place_array<gpu::SamplerDescriptor>(allocation, count, kDescriptorAlignment);
    for (uint32_t i = 0; i < count; ++i) {
      // Written ahead of the test for planes, so a slot with nothing bound still has its sampler.
      samplers[i] = internal_sampler(params.sampler_flags);
      const view_descriptor_params view = texture_view_of(params.textures[i]);
      if (view.planes.empty()) continue;
      textures[i] = texture_descriptor_pack(view, place_plane_records(allocation, view.planes));
    }
    resources.textures = gpu_address_of(textures);
    resources.samplers = gpu_address_of(samplers);
    return;
  }
  auto* images = place_array<gpu::ImageBuffer>(allocation, count, gpu::AttributeBuffer::kAlignment);
  auto* attributes = place_array<gpu::Attribute>(allocation, count, alignof(gpu::Attribute));
  for (uint32_t i = 0; i < count; ++i) {
    // Disabled first, so that a slot skipped below is left with a disabled attribute and not with
    // whatever the memory held.
    attributes[i] = gpu::Attribute::disabled();
    const view_descriptor_params view = texture_view_of(params.textures[i]);
    if (view.planes.empty()) continue;
    view_descriptor_block block;
    texel_descriptor_build(block, view);
    images[i] = block.storage;
    // Each storage image takes two buffer indices, so the attribute of slot 3 names buffer 6.
    attributes[i] = block.storage_attribute.set(gpu::Attribute::kBuffer, 2 * i);
  }
  resources.storage_images = gpu_address_of(images);
  resources.storage_image_attributes = gpu_address_of(attributes);
}

void record_coordinates(const internal_draw& draw, const internal_draw_params& params, command_allocation& allocation,
                        stage_resource_table& resources, bool extend) {
  const unsigned n = draw.components;
  auto& varying = place_gpu_record<coordinate_varying>(allocation, kVaryingRecordAlignment);
  auto* data =
      reinterpret_cast<float*>(place_gpu_bytes(allocation, kCoordinateAlignment, kCorners * n * sizeof(float)));
  std::copy_n(params.coordinates, kCorners * n, data);
  // Changes the copy in place, so the caller's coordinates can serve another draw.
  if (extend) extend_coordinates(data, n, params.rectangle, params.width, params.height, params.coordinate_flags);
  // The corners are packed without padding: with 2 components the stride is 8 bytes and the buffer
  // 32.
  const uint32_t stride = n * sizeof(float);
  varying.buffer =
      gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, gpu_address_of(data), stride, kCorners * stride);
  varying.attribute = gpu::Attribute::make(0, format_float_word(kFloatSizeLog2, n), 0);
  resources.attribute_buffers = gpu_address_of(&varying.buffer);
  resources.attributes = gpu_address_of(&varying.attribute);
}

}  // namespace

void internal_draw_configure(internal_draw& draw, uint8_t components, uint8_t samples, uint8_t sampled_textures,
                             uint8_t storage_images, uint32_t uniform_bytes) {
  draw.components = components;
  draw.samples = samples;
  // Storage images win when both counts are given, and the sampled count is then dropped: a draw
  // never mixes the two.
  draw.texture_count = storage_images ? storage_images : sampled_textures;
  draw.sampled = storage_images == 0;
  draw.uniform_bytes = uniform_bytes;
}

// Has to come before the request, since the size set here is both what is reserved and what
// recording copies.
void internal_draw_set_uniform_size(internal_draw& draw, uint32_t uniform_bytes) { draw.uniform_bytes = uniform_bytes; }

void internal_draw_request(const internal_draw& draw, command_memory_request& request, const program_record* pipeline) {
  auto add = [&](uint32_t bytes, uint32_t alignment) {
    request.combine({.gpu_bytes = bytes, .gpu_alignment = alignment});
  };
  add(kViewportSlack, kViewportAlignment);
  const stage_program* fragment = fragment_of(pipeline);
  // Recording stops at the same point without a fragment stage, having placed the viewport alone.
  if (!fragment) return;
  request.combine(uniform_table_request(*fragment));
  if (const uint32_t uniforms = fragment->facts.uniform_slots) {
    // The one entry beyond the slots pays for aligning the table.
    add(kUniformBufferEntryBytes * uniforms + kUniformBufferEntryBytes, kUniformBufferEntryBytes);
  }
  if (draw.texture_count)
    add(draw.texture_count * (texture_slot_bytes(draw) + kDescriptorAlignment), kDescriptorAlignment);
  // With 2 components this is 4 * 4 * 2 + 128 = 160 bytes.
  if (draw.components) add(sizeof(float) * kCorners * draw.components + kCoordinateSlack, kCoordinateAlignment);
  // Counted by the size alone. Recording copies nothing when uniform_data is null, and the room is
  // then left unused.
  if (draw.uniform_bytes) add(draw.uniform_bytes + kUniformAlignment, kUniformAlignment);
}

void internal_draw_state(const program_record* pipeline, bool multisample, internal_draw_renderer_state& out,
                         bool write_depth, bool write_stencil) {
  out.program = pipeline;
  const stage_program* fragment = fragment_of(pipeline);
  // The program's own descriptor is copied, never changed, so one program can serve draws with
  // different write flags. Without a fragment stage the settings below go onto a default state.
  out.state = fragment && fragment->descriptor ? *fragment->descriptor : RendererState();
  RendererState& state = out.state;
  state.set(RendererState::kDepthFunction, gpu::CompareFunction::Always).set(RendererState::kDepthWrite, write_depth);
  if (write_stencil) {
    for (auto face : {RendererState::kFrontStencil, RendererState::kBackStencil}) {
      // The face is read back before it is replaced, because the reference value of the program's
      // state has to survive.
      const StencilFace kept = StencilFace::from_bits(state.get(face));
      state.set(face, StencilFace::always_replace(kept.get(StencilFace::kReference)).bits);
    }
    state.set(RendererState::kFrontStencilWriteMask, kAllStencilBits)
        .set(RendererState::kBackStencilWriteMask, kAllStencilBits)
        .set(RendererState::kStencilTest, true)
        .set(RendererState::kStencilFromShader, true);
  }
  // With multisampling the program runs per sample, so the samples of one pixel can get different
  // values; else one result goes to all of them.
  state.set(RendererState::kSampleMask, kAllSamples)
      .set(RendererState::kMultisample, multisample)
      .set(RendererState::kPerSampleShading, multisample);
  if (write_depth || write_stencil) {
    // The shader decides depth or stencil: its fragments are tested and written after it runs.
    state.set(RendererState::kMayBeKilled, true)
        .set(RendererState::kKillTiming, gpu::TestTiming::ForceLate)
        .set(RendererState::kUpdateTiming, gpu::TestTiming::ForceLate);
  } else {
    // Depth and stencil do not come from the shader here, so the tests need not be held back until
    // it has run.
    state.set(RendererState::kKillTiming, gpu::TestTiming::WeakEarly)
        .set(RendererState::kUpdateTiming, gpu::TestTiming::WeakEarly);
  }
}

// Starts from the texel-exact sampler and sets all three fields whatever the flags, so flags of 0
// mean texel coordinates with linear filtering.
gpu::SamplerDescriptor internal_sampler(uint8_t sampler_flags) {
  gpu::SamplerDescriptor sampler = gpu::SamplerDescriptor::texel_exact();
  const bool nearest = sampler_flags & internal_sampler_flag::nearest;
  return sampler.set(gpu::SamplerDescriptor::kNormalizedCoordinates, sampler_flags & internal_sampler_flag::normalized)
      .set(gpu::SamplerDescriptor::kMinifyNearest, nearest)
      .set(gpu::SamplerDescriptor::kMagnifyNearest, nearest);
}

// The varying spans the whole target while the scissor cuts the draw to the rectangle, so the line
// through the rectangle's edge values is continued both ways. Take pixels 16 to 47 of a target 64
// wide, with coordinate 0 at the left edge and 32 at the right: u is 48 and p is 16, so the local
// x0 is (48 * 0 - 16 * 32) / 32 = -16, and x1 is 64 * (32 + 16) / 48 - 16 = 48. Needs at least two
// components and a rectangle that is not empty, or a divisor can be zero.
void extend_coordinates(float* coordinates, unsigned components, const pixel_rect& rectangle, uint32_t width,
                        uint32_t height, uint8_t coordinate_flags) {
  // When transposed, the first component runs along the target's y and the second along its x, so
  // each is paired with the edges and the extent of the axis it follows.
  const bool straight = !(coordinate_flags & internal_coordinate_flag::transposed);
  // The rectangle is inclusive, and corner 3 holds the value at the outer edge of its last pixel,
  // hence one more.
  const float u = float(straight ? rectangle.x1 + 1 : rectangle.y1 + 1);
  const float p = float(straight ? rectangle.x0 : rectangle.y0);
  const float v = float(straight ? rectangle.y1 + 1 : rectangle.x1 + 1);
  const float q = float(straight ? rectangle.y0 : rectangle.x0);
  const float far_x = float(straight ? width : height);
  const float far_y = float(straight ? height : width);
  // Just corners 0 and 3 are read: being opposite, they hold both ends of both components. What
  // the caller gave as the first two components of corners 1 and 2 is overwritten.
  float* corner0 = coordinates;
  float* corner1 = coordinates + components;
  float* corner2 = coordinates + 2 * components;
  float* corner3 = coordinates + 3 * components;
  // The coordinate at pixel 0, extrapolated from those at the rectangle's edges.
  const float x0 = std::fma(u, corner0[0], -p * corner3[0]) / (u - p);
  const float y0 = std::fma(v, corner0[1], -q * corner3[1]) / (v - q);
  // And at the target's far edge.
  const float x1 = far_x * (corner3[0] - x0) / u + x0;
  // Reads corner 3 as it was given, so the corners may be overwritten only after all four values
  // are known.
  const float y1 = far_y * (corner3[1] - y0) / v + y0;
  corner0[0] = x0;
  corner0[1] = y0;
  corner3[0] = x1;
  corner3[1] = y1;
  // Corner 1 lies along x from corner 0 and corner 2 along y. Straight, the first component
  // changes towards corner 1; transposed, it changes towards corner 2.
  if (straight) {
    corner1[0] = x1, corner1[1] = y0;
    corner2[0] = x0, corner2[1] = y1;
  } else {
    corner1[0] = x0, corner1[1] = y1;
    corner2[0] = x1, corner2[1] = y0;
  }
}

const program_record* internal_draw_record(const internal_draw& draw, const internal_draw_params& params,
                                           const program_record* pipeline, command_allocation& allocation,
                                           gpu::DrawDescriptor& descriptor, bool extend) {
  // The scissor is what limits the draw to the rectangle, with inclusive maxima. Its fields have
  // 16 bits, so the rectangle's coordinates must fit them.
  auto& viewport = *new (place_gpu_bytes(allocation, kViewportAlignment, kViewportReservation)) gpu::Viewport{};
  viewport.scissor_min_x = uint16_t(params.rectangle.x0);
  viewport.scissor_min_y = uint16_t(params.rectangle.y0);
  viewport.scissor_max_x = uint16_t(params.rectangle.x1);
  viewport.scissor_max_y = uint16_t(params.rectangle.y1);
  // Handed out before the test for a program, so a caller that wants the viewport alone gets it
  // too.
  if (params.viewport_out) *params.viewport_out = gpu_address_of(&viewport);
  descriptor.set(DrawDescriptor::kViewport, gpu_address_of(&viewport))
      .set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kState, params.state_address)
      .set(DrawDescriptor::kPositions, DrawDescriptor::kNoPositions);
  const stage_program* fragment = fragment_of(pipeline);
  if (!fragment) return nullptr;

  stage_resource_table resources;
  record_textures(draw, params, allocation, resources);
  if (draw.uniform_bytes && params.uniform_data) {
    void* uniforms = place_gpu_bytes(allocation, kUniformAlignment, draw.uniform_bytes);
    std::memcpy(uniforms, params.uniform_data, draw.uniform_bytes);
    stage_resources_set_slot(resources, uniform_slot::kPushConstants, gpu_address_of(uniforms), draw.uniform_bytes);
  }
  if (draw.components) record_coordinates(draw, params, allocation, resources, extend);
  // Comes after the textures, push values and coordinates, whose addresses it reads from the
  // resources; anything added to them later would be missing from the table.
  uniform_table_build(resources, allocation, *fragment);
  stage_descriptor_set_resources(resources, allocation, *fragment, descriptor);
  return pipeline;
}

}  // namespace quor::vulkan
