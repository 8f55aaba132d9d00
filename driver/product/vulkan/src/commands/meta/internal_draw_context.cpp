/*
 * Plans the memory of a one-target frame with up to two frame-shader draws, then builds the frame,
 * its fragment job and an optional cache flush. Planning changes the context: the requests gather
 * in working_request, the larger scratch size in scratch_bytes, and preload_needed records whether
 * the old contents must be loaded. Building is const and reads the same fields, so they must not
 * change between memory_needs and the last record, or the allocation no longer matches what is
 * placed. build_frame has to come before the draws are recorded, as they write into the
 * frame-shader block that it returns.
 */
#include "vulkan/src/commands/meta/internal_draw_context.h"

#include <algorithm>

#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/thread_storage.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::ThreadStorage;

// A single plane of a multi-planar image counts as colour, so build_frame gives it a colour
// attachment.
constexpr uint32_t kColourAspects =
    VK_IMAGE_ASPECT_COLOR_BIT | VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT;
constexpr uint32_t kStateAlignment = 64;
constexpr uint32_t kFlushJobBytes = sizeof(gpu::JobHeader) + kJobPlacementSlack;

// Fills just the first view, as the frame has one target and one plane to write; the rest keeps
// its defaults.
writeback_desc writeback_of(const internal_target& target) {
  writeback_desc desc;
  desc.layout = writeback_layout_of(target.kind);
  desc.flags = target.flags;
  desc.views[0][0] = target.plane;
  return desc;
}

// Which class of format cannot count as aligned, whatever the rectangle, when the aspect alone is written: writing one
// aspect of a format that has two keeps the other only through a load.
FormatClass unaligned_class_of(uint32_t aspect) {
  const bool depth = aspect & VK_IMAGE_ASPECT_DEPTH_BIT;
  const bool stencil = aspect & VK_IMAGE_ASPECT_STENCIL_BIT;
  // For depth alone in a format that also has stencil, this makes even a rectangle of whole blocks
  // need a preload. A format with depth only does not have the class, and its rectangle decides.
  if (depth && !stencil) return FormatClass::Stencil;
  if (stencil && !depth) return FormatClass::Depth;
  // Colour and depth/stencil formats are never YCbCr ones, and a colour format has no depth.
  return depth ? FormatClass::Ycbcr : FormatClass::Depth;
}

uint32_t program_scratch(const program_record* pipeline) { return pipeline ? pipeline->scratch_bytes : 0; }

}  // namespace

// Keeps a pointer to the job state, which must outlive the context. What each operation needs,
// whatever its programs, goes into base_request once; reset_request comes last because it copies
// that.
void internal_draw_context::init(const job_state& state, uint8_t components, uint8_t samples, uint8_t sampled_textures,
                                 uint8_t storage_images, uint32_t uniform_bytes) {
  jobs = &state;
  base_request = {.host_bytes = uint32_t(sizeof(job_batch) + alignof(job_batch)),
                  .host_alignment = alignof(job_batch),
                  .gpu_bytes = kInternalFragmentJobBytes,
                  .gpu_alignment = gpu::kJobAlignment};
  frame_request_add(frame_shader_mode::shader_block, base_request);
  internal_draw_configure(main_draw, components, samples, sampled_textures, storage_images, uniform_bytes);
  reset_request();
}

// One sampled, single-sampled texture and no push values. Needed before request_preload_draw,
// which sizes the draw from this.
void internal_draw_context::init_preload(uint8_t components) {
  internal_draw_configure(preload_draw, components, 1, 1, 0, 0);
}

// Starts each operation afresh. Without it the memory of earlier draws would stay in the request
// and their scratch size in the maximum; called after decide_preload, it would drop the decision.
void internal_draw_context::reset_request() {
  scratch_bytes = 0;
  preload_needed = false;
  working_request = base_request;
}

void internal_draw_context::decide_preload(const layout_flags& destination, format_id format, uint32_t aspect,
                                           uint32_t width, uint32_t height, const pixel_rect& rectangle) {
  preload_rect = rectangle;
  // Without the compressed layout the block test is not run at all. Otherwise it may write a
  // rectangle of its own into preload_rect, the area that a preload has to cover.
  preload_needed = destination.has(LayoutFlag::Ofbc) &&
                   !block_aligned_rect(format, unaligned_class_of(aspect), width, height, rectangle, &preload_rect);
  // Without a preload the rectangle is the caller's again, whatever the block test left in it.
  if (!preload_needed) preload_rect = rectangle;
}

void internal_draw_context::request_main_draw(const program_record* pipeline, uint32_t blend_bytes) {
  internal_draw_request(main_draw, working_request, pipeline);
  // The blend descriptors lie directly behind the renderer state, so both are reserved as one
  // piece with one alignment.
  working_request.combine({.gpu_bytes = uint32_t(sizeof(gpu::RendererState)) + blend_bytes + kStateAlignment,
                           .gpu_alignment = kStateAlignment});
  // The larger of the two and not the sum, since both draws share the one ThreadStorage record
  // that build_frame places.
  scratch_bytes = std::max(scratch_bytes, program_scratch(pipeline));
}

void internal_draw_context::request_preload_draw(const program_record* pipeline, uint32_t blend_bytes) {
  internal_draw_request(preload_draw, working_request, pipeline);
  working_request.combine({.gpu_bytes = uint32_t(sizeof(gpu::RendererState)) + blend_bytes + kStateAlignment,
                           .gpu_alignment = kStateAlignment});
  scratch_bytes = std::max(scratch_bytes, program_scratch(pipeline));
}

// Adds to a copy, so asking twice gives the same answer. The conditions mirror those for placing:
// scratch in build_frame, the flush in append_flush_job.
command_memory_request internal_draw_context::memory_needs() const {
  command_memory_request request = working_request;
  if (scratch_bytes) {
    request.combine({.gpu_bytes = uint32_t(sizeof(ThreadStorage)) + kThreadStorageAlignment,
                     .gpu_alignment = kThreadStorageAlignment});
    request.combine(thread_storage_request(storage_target::heap, scratch_bytes, *jobs, true));
  }
  if (preload_needed) request.combine({.gpu_bytes = kFlushJobBytes, .gpu_alignment = gpu::kJobAlignment});
  return request;
}

void internal_draw_context::build_frame(command_allocation& allocation, uint32_t width, uint32_t height,
                                        const pixel_rect& area, const internal_target& target, uint32_t aspect,
                                        unsigned samples, frame_result& result, const clear_value_set* clears) const {
  frame_state frame;
  frame.mode = frame_shader_mode::shader_block;
  attachment_desc colour;
  attachment_desc depth_stencil;
  // A colour target leaves this as it is, so the frame then has no depth to write.
  depth_stencil.write_mode = aspect_write::absent;
  frame_params params;
  params.width = width;
  params.height = height;
  params.area = {int32_t(area.x0), int32_t(area.y0), int32_t(area.x1), int32_t(area.y1)};
  const bool is_colour = aspect & kColourAspects;
  if (is_colour) {
    colour.format = target.format;
    colour.used = true;
    colour.resolve = samples > 1;
    params.colours[0] = writeback_of(target);
  } else {
    // With a preload every aspect that the format has is written back, the loaded one as it was loaded.
    const auto mode = [&](FormatClass has, uint32_t written) {
      // Take a depth and stencil format with depth alone written. Without a preload depth is
      // written and stencil kept; with one both are written, because the blocks that hold them are
      // written anew. An aspect that the format lacks is absent in either case.
      if (!format_has_class(target.format, has)) return aspect_write::absent;
      return preload_needed || (aspect & written) ? aspect_write::written : aspect_write::kept;
    };
    depth_stencil.format = target.format;
    depth_stencil.used = true;
    depth_stencil.resolve = samples > 1;
    depth_stencil.write_mode = mode(FormatClass::Depth, VK_IMAGE_ASPECT_DEPTH_BIT);
    depth_stencil.stencil_write_mode = mode(FormatClass::Stencil, VK_IMAGE_ASPECT_STENCIL_BIT);
    // Both aspects are in the same subresource, so they share one description, and the write modes
    // above choose between them.
    params.depth = params.stencil = writeback_of(target);
  }
  if (clears) {
    const uint32_t cleared = with_load_action(kNoLoadActions, 0, load_action::clear);
    // Index 0 is the only attachment index in this frame, so the one action word serves colour,
    // depth and stencil alike.
    colour.load_actions = depth_stencil.load_actions = depth_stencil.stencil_load_actions = cleared;
    params.clear_values = *clears;
  }
  // One target always fits the tile buffer.
  frame.setup(is_colour ? 1 : 0, &colour, depth_stencil, samples, false, 0, false);
  frame.write_frame(*jobs, params, allocation, result, false, 0, 0, -1);
  // A frame without scratch has no storage reserved for it, and one without frame shaders has no
  // descriptors to point at it.
  if (!scratch_bytes || !result.frame_shaders) return;
  uint64_t used = 0;
  auto& storage = place_gpu_record<ThreadStorage>(allocation, kThreadStorageAlignment);
  storage.set(ThreadStorage::kStackExponent, thread_storage_class(scratch_bytes))
      .set(ThreadStorage::kStacks,
           thread_storage_alloc(storage_target::heap, allocation, used, scratch_bytes, *jobs, true))
      .set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
  auto& block = *reinterpret_cast<gpu::FrameShaderBlock*>(result.frame_shaders);
  // Every draw slot of the block gets the same storage, whichever of them are recorded later.
  // Recording then sets its own fields on top of this, so a slot must not be cleared in between.
  for (gpu::DrawDescriptor& draw : block.draws) draw.set(gpu::DrawDescriptor::kThreadStorage, gpu_address_of(&storage));
}

void internal_draw_context::record_preload(command_allocation& allocation, const frame_result& frame,
                                           gpu::FrameShaderSlot slot, const internal_texture_source& texture,
                                           std::span<const float> corners, const pixel_rect& rectangle, uint32_t width,
                                           uint32_t height, uint64_t state, const program_record* pipeline) const {
  // The normalized flag is left out, so the corners are in texels, and with nearest filtering the
  // load reads texels unblended. The corners must hold four times the components given to
  // init_preload.
  internal_draw_params params{.width = width,
                              .height = height,
                              .coordinates = corners.data(),
                              .textures = std::span(&texture, 1),
                              .sampler_flags = internal_sampler_flag::nearest,
                              .rectangle = rectangle,
                              .state_address = state};
  gpu::DrawDescriptor& draw = frame_shader_draw(frame, slot);
  // A load changes nothing that memory does not hold already.
  draw.set(gpu::DrawDescriptor::kKeepsTileClean, true);
  // The corners belong to the rectangle, so they are extended to the target, while the rectangle
  // stays as the scissor.
  internal_draw_record(preload_draw, params, pipeline, allocation, draw, true);
  set_frame_shader_mode(frame, slot, gpu::FrameShaderMode::Always);
}

void internal_draw_context::append_flush_job(command_allocation& allocation, job_batch& batch) const {
  // The flush job is in the request only when a preload is needed, so placing it otherwise would
  // take memory that was not asked for.
  if (!preload_needed) return;
  gpu::JobHeader& job = *job_place(allocation, sizeof(gpu::JobHeader), gpu::JobType::CacheFlush);
  job = gpu::JobHeader::make(gpu::JobType::CacheFlush).set(gpu::JobHeader::kBarrier, true);
  // Has to be appended after the fragment job whose writes it flushes.
  job_batch_append(batch, job, false);
}

// The frame must have been built with a frame-shader block: its address is used without a test.
// The reference points into the command's memory, so changes take effect in place.
gpu::DrawDescriptor& frame_shader_draw(const frame_result& frame, gpu::FrameShaderSlot slot) {
  return reinterpret_cast<gpu::FrameShaderBlock*>(frame.frame_shaders)->draws[to_underlying(slot)];
}

// The mode is in the framebuffer descriptor and not in the draw, so filling in a draw does not by
// itself make it run.
void set_frame_shader_mode(const frame_result& frame, gpu::FrameShaderSlot slot, gpu::FrameShaderMode mode) {
  reinterpret_cast<gpu::FramebufferDescriptor*>(frame.descriptor)
      ->set(gpu::FramebufferDescriptor::frame_shader_mode(slot), mode);
}

void internal_fragment_job_append(command_allocation& allocation, job_batch& batch, const frame_result& frame) {
  using gpu::TileBounds;
  auto& job =
      *reinterpret_cast<gpu::FragmentJob*>(job_place(allocation, sizeof(gpu::FragmentJob), gpu::JobType::Fragment));
  job = gpu::FragmentJob{};
  // Negative pixels are clamped to 0 before the division, as they would not fit the unsigned
  // field. The division rounds down: pixel kTileSize - 1 is in tile 0 and pixel kTileSize in tile
  // 1. The maxima are rounded the same way, so with an inclusive area they name the last tile
  // touched, not the one after it.
  const auto tile = [](int32_t pixel) { return uint16_t(std::max(pixel, 0) / int32_t(gpu::kTileSize)); };
  job.bounds = TileBounds()
                   .set(TileBounds::kMinX, tile(frame.area.x0))
                   .set(TileBounds::kMinY, tile(frame.area.y0))
                   .set(TileBounds::kMaxX, tile(frame.area.x1))
                   .set(TileBounds::kMaxY, tile(frame.area.y1));
  job.framebuffer = frame.pointer;
  job_batch_append(batch, job.header, false);
}

}  // namespace quor::vulkan
