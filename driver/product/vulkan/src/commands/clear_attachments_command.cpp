/*
 * Draws the rectangles of a clear into the current subpass. The request is first gathered by
 * colour slot, and it decides the pipeline, the blend set and the renderer state, which the jobs
 * of all layers share. One loop over the layers then adds up the memory, a single allocation
 * reserves it, and a second loop places the positions, the colours and a job for each layer that
 * has rectangles. Both loops must skip the same layers and count the same rectangles, or the
 * placing would not match the reservation.
 */
#include "vulkan/src/commands/clear_attachments_command.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_draw.h"
#include "vulkan/src/commands/meta/internal_pipelines.h"
#include "vulkan/src/commands/rectangle_draw.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/commands/subpass_draws.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;
using gpu::JobHeader;
using gpu::RendererState;
using gpu::StencilFace;

constexpr uint32_t kUniformAlignment = 16;
constexpr uint16_t kAllSamples = 0xffff;
constexpr uint8_t kAllStencilBits = 0xff;

// What the application's clear asks of the subpass, by colour slot.
struct clear_request {
  uint8_t colour_mask = 0;  // Bit k: colour slot k is cleared.
  // Indexed by slot, not by attachment number; an entry is read only when its bit in colour_mask
  // is set.
  std::array<clear_colour, kMaxColourSlots> colours{};
  bool depth = false, stencil = false;
  float depth_value = 0;
  uint32_t stencil_value = 0;
};

// Translates the subpass's attachment numbers into colour slots. With colour_slots {2, 0}, an
// entry for colorAttachment 0 gives colour_mask 0x04 and puts its value in colours[2]. When two
// entries name the same slot or aspect, the later value wins.
clear_request request_of(const subpass_step& step, const clear_attachments_desc& desc) {
  clear_request request;
  for (const VkClearAttachment& attachment : std::span(desc.attachments.data, desc.attachments.count)) {
    if (attachment.aspectMask & VK_IMAGE_ASPECT_COLOR_BIT) {
      // An index past the subpass's colour attachments has no slot to look up; the entry is
      // dropped and the others still count.
      if (attachment.colorAttachment >= step.colour_count) continue;
      const uint8_t slot = step.colour_slots[attachment.colorAttachment];
      if (slot >= kMaxColourSlots) continue;  // VK_ATTACHMENT_UNUSED.
      request.colour_mask |= uint8_t(1u << slot);
      request.colours[slot] = clear_colour_of(attachment.clearValue.color);
    }
    if (attachment.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) {
      request.depth = true;
      request.depth_value = attachment.clearValue.depthStencil.depth;
    }
    if (attachment.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) {
      request.stencil = true;
      request.stencil_value = attachment.clearValue.depthStencil.stencil;
    }
  }
  return request;
}

// The clear-colours program's state, with depth and stencil set as the clear writes them: depth always passes and is
// written from the triangles, stencil always passes and is replaced by the clear value.
RendererState clear_state(const program_record* pipeline, const clear_request& request, unsigned samples) {
  internal_draw_renderer_state derived;
  // Stencil is passed as false because its faces are set below, with the clear value as the
  // reference.
  internal_draw_state(pipeline, samples > 1, derived, request.depth, false);
  RendererState& state = derived.state;
  // These settings amend what internal_draw_state has filled in, so they must come after it. All
  // samples of a pixel get the same colour, so shading per sample would gain nothing, and the full
  // mask lets the clear reach every sample.
  state.set(RendererState::kPerSampleShading, false).set(RendererState::kSampleMask, kAllSamples);
  if (request.stencil) {
    // Only the low eight bits of the clear value are kept: 0x1ff clears to 0xff. Front and back
    // get the same face, so the winding of the triangles does not matter.
    const uint32_t face = StencilFace::always_replace(uint8_t(request.stencil_value)).bits;
    state.set(RendererState::kFrontStencil, face)
        .set(RendererState::kBackStencil, face)
        .set(RendererState::kFrontStencilWriteMask, kAllStencilBits)
        .set(RendererState::kBackStencilWriteMask, kAllStencilBits)
        .set(RendererState::kStencilTest, true);
  }
  return state;
}

// Both ends are inclusive: first_layer 1 with last_layer 2 covers layers 1 and 2, but not 3.
bool covers(const clear_rectangle& rectangle, uint32_t layer) {
  return layer >= rectangle.first_layer && layer <= rectangle.last_layer;
}

// The rectangles that cover a layer of the framebuffer.
size_t covering(std::span<const clear_rectangle> rectangles, uint32_t layer) {
  return size_t(std::ranges::count_if(rectangles, [&](const clear_rectangle& r) { return covers(r, layer); }));
}

}  // namespace

Result command_buffer_clear_attachments(command_buffer_backend& backend, const clear_attachments_desc& desc) {
  const subpass_record* record = backend.current_subpass;
  pass_instance& pass = backend.pass;
  if (!record || !backend.memory || pass.frame_count == 0) return Result::BadInput;
  const subpass_step& step = pass.render_pass->steps[pass.subpass];
  const clear_request request = request_of(step, desc);
  // A request that names only unused attachments ends here as a success, before anything is
  // reserved.
  if (!request.colour_mask && !request.depth && !request.stencil) return Result::Ok;

  // The formats of all the subpass's slots are gathered, not only those of the cleared ones; the
  // pipeline and the blend set get the mask beside them to tell the two apart. Slots past
  // colour_slot_count keep the zero format.
  colour_formats formats{};
  for (uint8_t slot = 0; slot < record->colour_slot_count; ++slot)
    formats[slot] = record->colour_slots[slot].head.format;
  const program_record* pipeline = internal_pipeline_clear_colors(*backend.device, formats, request.colour_mask);
  if (!pipeline) return Result::OutOfMemory;
  const stage_program* fragment = pipeline->entry(program_kind::kFragment);
  if (!fragment) return Result::OutOfMemory;
  blend_set blend;
  TRY(blend_set_build(blend, *backend.device->context, formats, record->colour_slot_count, request.colour_mask));
  const RendererState state = clear_state(pipeline, request, record->plan.samples);
  // The clear colours of the cleared slots, in slot order, as the clear program's block holds them.
  std::array<clear_colour, kMaxColourSlots> packed{};
  unsigned packed_count = 0;
  for (unsigned slot = 0; slot < kMaxColourSlots; ++slot) {
    // Packing closes the gaps between slots: mask 0b101 gives packed[0] = colours[0], packed[1] =
    // colours[2] and a packed_count of 2.
    if (request.colour_mask & (1u << slot)) packed[packed_count++] = request.colours[slot];
  }

  // The triangles are tiled as a draw's are, into the subpass's tiler heaps.
  const program_record* start = rectangle_draws_start(backend);
  if (!start) return Result::BadInput;
  const std::span<const clear_rectangle> rectangles(desc.rectangles.data, desc.rectangles.count);
  const unsigned layers = pass.frame_count;
  // A secondary knows the frames of its views, but not the layers of a framebuffer without views.
  if (backend.continuation.active && !record->view_mask &&
      std::ranges::any_of(rectangles, [](const clear_rectangle& r) { return r.last_layer > 0; })) {
    report_not_built("clearing layers after the first from a secondary command buffer");
    return Result::BadInput;
  }
  // The request has to cover everything that is placed after the allocation. A new placement below
  // needs its counterpart here.
  command_memory_request memory = internal_state_request(blend);
  memory.combine(rectangle_draws_request(backend, *start));
  for (unsigned layer = 0; layer < layers; ++layer) {
    // With a view mask the frames are views and the rectangles count layers within a view, so each
    // frame tests them against layer 0. Without one, the frame index is the layer itself.
    const size_t count = covering(rectangles, record->view_mask ? 0 : layer);
    if (!count) continue;
    memory.combine(rectangle_job_request(count, *fragment, uint32_t(packed_count * sizeof(clear_colour))));
  }
  command_allocation allocation{.memory = backend.memory};
  const Result result = command_memory_allocate(allocation, memory);
  if (result == Result::Ok) {
    // The viewport and the state are placed once, ahead of the loop, and each layer's job refers
    // to the same two addresses.
    const uint64_t viewport = rectangle_draws_begin(backend, allocation, *start);
    const uint64_t state_address = internal_state_place(allocation, state, blend);
    for (unsigned layer = 0; layer < layers; ++layer) {
      const uint32_t layer_covered = record->view_mask ? 0 : layer;
      const size_t count = covering(rectangles, layer_covered);
      if (!count) continue;
      gpu::Position* positions = rectangle_positions_place(allocation, count);
      // The clear depth travels as the z of each corner, so it is constant across a rectangle.
      const float z = request.depth ? request.depth_value : 0.0f;
      gpu::Position* next = positions;
      for (const clear_rectangle& r : rectangles) {
        // The same test as in covering(), so exactly `count` rectangles add their corners and the
        // array placed for them is filled without a gap.
        if (covers(r, layer_covered)) rectangle_corners_add(next, count, r.x0, r.y0, r.x1, r.y1, z);
      }
      stage_resource_table resources;
      // A clear of depth or stencil alone has no colours, and the push-constant slot then stays
      // unset.
      if (packed_count) {
        void* colours = place_gpu_bytes(allocation, kUniformAlignment, packed_count * sizeof(clear_colour));
        std::memcpy(colours, packed.data(), packed_count * sizeof(clear_colour));
        stage_resources_set_slot(resources, uniform_slot::kPushConstants, gpu_address_of(colours),
                                 packed_count * sizeof(clear_colour));
      }
      // The view is the frame's own index, not layer_covered: with a view mask, frame 2 tests its
      // rectangles against layer 0 but still draws into view 2.
      rectangle_tiler_job(backend, allocation, *fragment, resources,
                          {.positions = positions,
                           .vertices = rectangle_vertex_count(count),
                           .state = state_address,
                           .viewport = viewport,
                           .view = layer});
    }
  }
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace quor::vulkan
