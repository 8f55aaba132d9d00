#include "vulkan/src/commands/pass_layout_exit.h"

#include <algorithm>

#include "vulkan/src/commands/internal_job.h"
#include "vulkan/src/commands/layer_transitions.h"
#include "vulkan/src/commands/subpass.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/image_view_backend.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

// The attachments of a render pass instance, which ending the instance forgets.
struct pass_attachments {
  const vulkan::render_pass* render_pass = nullptr;
  const image_view_backend* const* views = nullptr;
  uint32_t view_count = 0;
  uint32_t layers = 0;  // Of the framebuffer.
  bool draws_nothing = false;
};

// Whether a frame of the instance renders the attachment's layer (counted within its view): a pass without views has
// a frame for each layer of the framebuffer, up to the most frames a hardware pass has.
bool renders_layer(const pass_attachments& pass, const attachment_exit& exit, uint64_t layer) {
  if (pass.draws_nothing) return false;
  if (layer < kMaxViews && (exit.rendered_views >> layer & 1)) return true;
  return exit.rendered_by_layer && layer < std::min(pass.layers, kMaxViews);
}

// Calls `visit` with the synchronisation word of each layer that has one, of each attachment that the render pass
// leaves in a layout that keeps no tile status, and of each layer that no frame renders and that the change from the
// attachment's initial layout to its final one leaves without it.
template <typename Visit>
void for_each_left_word(const pass_attachments& pass, Visit visit) {
  const vulkan::render_pass& render_pass = *pass.render_pass;
  const uint64_t count =
      std::min({render_pass.end_layout_change_count, render_pass.exit_count, uint64_t(pass.view_count)});
  for (uint64_t attachment = 0; attachment < count; ++attachment) {
    const image_view_backend* view = pass.views[attachment];
    if (!view) continue;
    const attachment_exit& exit = render_pass.exits[attachment];
    const bool leaves_layouts = render_pass.end_layout_change[attachment];
    const bool untouched_leave =
        layout_change_ends_tile_status(exit.initial_layout, exit.final_layout, view->image->swapchain);
    if (!leaves_layouts && !untouched_leave) continue;
    const uint32_t levels = std::max(view->range.level_count, 1u);
    for (uint64_t first_level = 0; first_level < view->subresource_count; first_level += levels) {
      if (!leaves_layouts && renders_layer(pass, exit, first_level / levels)) continue;
      if (const uint64_t word = synchronisation_word_of(view->subresources[first_level])) visit(word);
    }
  }
}

}  // namespace

Result end_render_pass_leaving_layouts(command_buffer_backend& backend) {
  const pass_instance& instance = backend.pass;
  const pass_attachments pass{instance.render_pass, instance.views, instance.view_count, instance.layers,
                              instance.draws_nothing};
  TRY(end_render_pass(backend));
  if (!pass.render_pass) return Result::Ok;
  uint32_t count = 0;
  for_each_left_word(pass, [&count](uint64_t) { ++count; });
  if (count == 0) return Result::Ok;
  if (!backend.memory) return Result::OutOfMemory;
  command_memory_request request = barrier_transitions_request(count);
  request.combine({.host_bytes = sizeof(job_batch), .host_alignment = alignof(job_batch)});
  command_allocation allocation{.memory = backend.memory};
  const Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    job_batch& batch = internal_job_batch(backend, allocation, uint8_t(stage_class::fragment));
    for_each_left_word(pass, [&](uint64_t word) { write_zero_jobs_for(batch, allocation, {&word, 1}); });
    backend.list.current = nullptr;
  }
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace quor::vulkan
