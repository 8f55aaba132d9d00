/*
 * Turns one resolve description into a frame with up to three frame shaders. Preparation picks one
 * of four draw contexts by sample count, decides whether the destination must be loaded, and
 * fetches pipelines, renderer state and blend descriptors, which it keeps until format, aspect or
 * sample count changes. Each draw adds its needs to the context's memory request, so the caller
 * prepares, allocates what memory_needs reports, then records the same description. Recording
 * reads the context and pipelines that the last preparation left behind, builds the frame, and
 * fills its slots with the load, the sample copy and the in-tile average.
 */
#include "vulkan/src/commands/meta/resolve_builder.h"

#include <algorithm>

#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

using gpu::FrameShaderMode;
using gpu::FrameShaderSlot;

constexpr uint8_t kCoordinateComponents = 2;
constexpr uint32_t kDepthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// Anything without a depth or stencil bit counts as colour, so single-plane aspects do too, while
// a mix such as colour with depth does not.
bool is_colour(uint32_t aspect) { return !(aspect & kDepthStencil); }

}  // namespace

bool averaged_in_tile(format_id format) { return format_has_class(format, FormatClass::Float); }

internal_draw tile_resolve_draw() {
  internal_draw draw;
  internal_draw_configure(draw, 0, 1, 0, 0, 0);
  return draw;
}

// The parameters come by value because the state address is filled in here; whatever the caller
// put there is overwritten.
void tile_resolve_record(const internal_draw& draw, internal_draw_params params, const program_record& pipeline,
                         const internal_draw_renderer_state& state, const blend_set& blend,
                         command_allocation& allocation, const frame_result& frame) {
  params.state_address = internal_state_place(allocation, state.state, blend);
  gpu::DrawDescriptor& descriptor = frame_shader_draw(frame, FrameShaderSlot::Resolve);
  descriptor.set(gpu::DrawDescriptor::kKeepsTileClean, true);
  internal_draw_record(draw, params, &pipeline, allocation, descriptor, false);
  set_frame_shader_mode(frame, FrameShaderSlot::Resolve, FrameShaderMode::Always);
}

// The indices must match the order of kSamples in init: 8 samples give index 2, where init set up
// a context for 8. A count of 2 has no context of its own and falls to index 0.
unsigned resolve_builder::index_of(uint32_t samples) {
  switch (samples) {
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    default: return 0;
  }
}

// Has to run before the first prepare, which reads the device pointer and the contexts set up
// here.
void resolve_builder::init(device_backend& device) {
  device_ = &device;
  constexpr std::array<uint8_t, 4> kSamples = {1, 4, 8, 16};
  for (unsigned i = 0; i < contexts_.size(); ++i) {
    contexts_[i].init(*device.job_state, kCoordinateComponents, kSamples[i], 1, 0, 0);
    contexts_[i].init_preload(kCoordinateComponents);
  }
  tile_resolve_draw_ = tile_resolve_draw();
}

// One pipeline, state and blend set serve all four contexts, so the cached format and aspect are
// shared, while the bound flag is kept per context. The first load through a context therefore
// rebuilds them even when format and aspect match.
Result resolve_builder::prepare_preload(const resolve_desc& desc) {
  const internal_target& target = desc.destination_side;
  internal_draw_context& context = contexts_[context_index_];
  if (!preload_bound_[context_index_] || target.format != cached_preload_format_ ||
      desc.aspect != cached_preload_aspect_) {
    const bool colour = is_colour(desc.aspect);
    colour_formats formats{};
    formats[0] = target.format;
    preload_pipeline_ = colour ? internal_pipeline_color_load(*device_, formats, 0, 1, 0, {})
                               : internal_pipeline_depth_stencil_load(*device_, target.format, 0, 0, false, false);
    if (!preload_pipeline_) return Result::OutOfMemory;
    internal_draw_state(preload_pipeline_, true, preload_state_, desc.aspect & VK_IMAGE_ASPECT_DEPTH_BIT,
                        desc.aspect & VK_IMAGE_ASPECT_STENCIL_BIT);
    TRY(blend_set_build(preload_blend_, *device_->context, formats, colour ? 1 : 0, colour ? 1 : 0));
    preload_bound_[context_index_] = true;
    cached_preload_format_ = target.format;
    cached_preload_aspect_ = desc.aspect;
  }
  // Requested on a cache hit as well, since prepare has just reset the context's request.
  context.request_preload_draw(preload_pipeline_, preload_blend_.bytes());
  return Result::Ok;
}

Result resolve_builder::prepare_main(const resolve_desc& desc) {
  const format_id format = desc.destination_side.format;
  const bool colour = is_colour(desc.aspect);
  // The cached sample count starts at -1, which no valid count equals, so the first description
  // cannot match by accident.
  if (format != cached_format_ || int32_t(desc.samples) != cached_samples_ || desc.aspect != cached_aspect_) {
    // The key is dropped before anything is replaced. If a step below fails, the members may hold
    // a mixture of old and new, and the next description with a real format then rebuilds them
    // instead of matching.
    cached_format_ = 0;
    const uint8_t code = sample_count_to_code(desc.samples);
    switch (desc.aspect) {
      case VK_IMAGE_ASPECT_DEPTH_BIT: main_pipeline_ = internal_pipeline_depth_copy_ms(*device_, code); break;
      case VK_IMAGE_ASPECT_STENCIL_BIT: main_pipeline_ = internal_pipeline_stencil_copy_ms(*device_, code); break;
      case kDepthStencil: main_pipeline_ = internal_pipeline_depth_stencil_copy_ms(*device_, format, code); break;
      default:
        // Reached with a depth or stencil bit only when other bits are mixed in: colour with depth
        // is 1 | 2 = 3, which matches no case above and is not colour.
        if (!colour) return Result::BadInput;
        main_pipeline_ = internal_pipeline_color_copy_ms(*device_, format, code);
    }
    if (!main_pipeline_) return Result::OutOfMemory;
    // Cleared so that a format averaged at write-back does not inherit the pipeline of an earlier
    // floating-point one; the request below and record both test this pointer.
    tile_resolve_pipeline_ = nullptr;
    colour_formats formats{};
    formats[0] = format;
    // The aspect is tested too, so depth and stencil get no in-tile average whatever the class of
    // their format.
    if (colour && averaged_in_tile(format)) {
      tile_resolve_pipeline_ = internal_pipeline_tile_resolve(*device_, formats, 1, code);
      if (!tile_resolve_pipeline_) return Result::OutOfMemory;
      internal_draw_state(tile_resolve_pipeline_, false, tile_resolve_state_, false, false);
    }
    internal_draw_state(main_pipeline_, true, main_state_, desc.aspect & VK_IMAGE_ASPECT_DEPTH_BIT,
                        desc.aspect & VK_IMAGE_ASPECT_STENCIL_BIT);
    TRY(blend_set_build(blend_, *device_->context, formats, colour ? 1 : 0, colour ? 1 : 0));
    cached_format_ = format;
    cached_samples_ = int32_t(desc.samples);
    cached_aspect_ = desc.aspect;
  }
  internal_draw_context& context = contexts_[context_index_];
  context.request_main_draw(main_pipeline_, blend_.bytes());
  // The average places a state block of its own when recorded, so both the draw and that second
  // block are added to the request.
  if (tile_resolve_pipeline_) {
    internal_draw_request(tile_resolve_draw_, context.working_request, tile_resolve_pipeline_);
    context.working_request.combine(internal_state_request(blend_));
  }
  return Result::Ok;
}

// Selects the context that memory_needs, record and context() use afterwards, so those calls refer
// to the latest description prepared. The request is reset first, as the preload and main steps
// each add to it.
Result resolve_builder::prepare(const resolve_desc& desc) {
  context_index_ = index_of(desc.samples);
  internal_draw_context& context = contexts_[context_index_];
  context.reset_request();
  const internal_target& target = desc.destination_side;
  context.decide_preload(target.flags, target.format, desc.aspect, desc.width, desc.height, desc.destination);
  if (context.preload_needed) TRY(prepare_preload(desc));
  return prepare_main(desc);
}

command_memory_request resolve_builder::memory_needs() const { return contexts_[context_index_].memory_needs(); }

void resolve_builder::record(command_allocation& allocation, const resolve_desc& desc, frame_result& frame) const {
  const internal_draw_context& context = contexts_[context_index_];
  // Without a load the frame ends at the rectangle; with one it is the whole destination, loaded around it.
  pixel_rect area = desc.destination;
  // Rectangle bounds are inclusive: a destination ending at x1 = 99, y1 = 49 needs a frame of 100
  // x 50.
  uint32_t width = desc.destination.x1 + 1, height = desc.destination.y1 + 1;
  if (context.preload_needed) {
    area = context.preload_rect;
    // The rectangle to load may reach past the image, so it is cut to the last pixel: with a width
    // of 100, an x1 of 127 becomes 99.
    area.x1 = std::min(area.x1, desc.width - 1);
    area.y1 = std::min(area.y1, desc.height - 1);
    width = desc.width;
    height = desc.height;
  }
  context.build_frame(allocation, width, height, area, desc.destination_side, desc.aspect, desc.samples, frame);
  if (!frame.frame_shaders) return;

  if (context.preload_needed && desc.destination_object && desc.destination_record) {
    // Texture corners run to the exclusive edge, hence the + 1. They equal the destination's own
    // pixel positions, so the load copies each pixel onto itself.
    const float x0 = float(area.x0), y0 = float(area.y0);
    const float x1 = float(std::min(desc.width, area.x1 + 1)), y1 = float(std::min(desc.height, area.y1 + 1));
    const std::array<float, kCorners* kCoordinateComponents> corners = {x0, y0, x1, y0, x0, y1, x1, y1};
    internal_texture_records records;
    const internal_texture_source texture = internal_texture_of(*desc.destination_object, *desc.destination_record,
                                                                desc.destination_side.format, desc.aspect, 0, records);
    // This slot takes the load for colour as well, because the colour slot is needed by the sample
    // copy below.
    context.record_preload(allocation, frame, FrameShaderSlot::DepthStencilLoad, texture, corners, area, width, height,
                           internal_state_place(allocation, preload_state_.state, preload_blend_), preload_pipeline_);
  }

  // The source rectangle's corners, exchanged along a mirrored axis.
  const pixel_rect& from = desc.source;
  // For source columns 0 to 63 the edges are 0 and 64. Mirroring in x exchanges them, so the left
  // side of the destination reads from 64 and the right side from 0.
  float sx0 = float(from.x0), sy0 = float(from.y0), sx1 = float(from.x1 + 1), sy1 = float(from.y1 + 1);
  if (desc.flip & resolve_flip::x) std::swap(sx0, sx1);
  if (desc.flip & resolve_flip::y) std::swap(sy0, sy1);
  const std::array<float, kCorners* kCoordinateComponents> corners = {sx0, sy0, sx1, sy0, sx0, sy1, sx1, sy1};
  internal_texture_records records;
  const resolve_source& source = desc.source_side;
  const internal_texture_source texture =
      internal_texture_of(*source.object, *source.record, source.format, desc.aspect, source.slice, records);
  internal_draw_params params{.width = width,
                              .height = height,
                              .coordinates = corners.data(),
                              .textures = std::span(&texture, 1),
                              .coordinate_flags = 0,
                              .sampler_flags = internal_sampler_flag::nearest,
                              .rectangle = desc.destination,
                              .state_address = internal_state_place(allocation, main_state_.state, blend_)};
  internal_draw_record(context.main_draw, params, main_pipeline_, allocation,
                       frame_shader_draw(frame, FrameShaderSlot::ColorLoad), true);
  set_frame_shader_mode(frame, FrameShaderSlot::ColorLoad, FrameShaderMode::Always);

  if (!tile_resolve_pipeline_) return;
  // Covers the frame's area rather than the destination rectangle: after a load, the pixels around
  // the destination hold loaded samples that have to be averaged as well.
  tile_resolve_record(tile_resolve_draw_, {.width = width, .height = height, .rectangle = area},
                      *tile_resolve_pipeline_, tile_resolve_state_, blend_, allocation, frame);
}

}  // namespace quor::vulkan
