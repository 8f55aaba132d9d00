#include "vulkan/src/commands/pass_layout_exit.h"

#include <algorithm>

#include "vulkan/src/commands/internal_job.h"
#include "vulkan/src/commands/subpass.h"
#include "vulkan/src/resources/image_view_backend.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

// The attachments of a render pass instance, which ending the instance forgets.
struct pass_attachments {
  const vulkan::render_pass* render_pass = nullptr;
  const image_view_backend* const* views = nullptr;
  uint32_t view_count = 0;
};

// Calls `visit` with the synchronisation word of each layer that has one, of each attachment that the render pass
// leaves in a layout that keeps no tile status.
template <typename Visit>
void for_each_left_word(const pass_attachments& pass, Visit visit) {
  const vulkan::render_pass& render_pass = *pass.render_pass;
  const uint64_t count = std::min<uint64_t>(render_pass.end_layout_change_count, pass.view_count);
  for (uint64_t attachment = 0; attachment < count; ++attachment) {
    const image_view_backend* view = pass.views[attachment];
    if (!render_pass.end_layout_change[attachment] || !view) continue;
    const uint32_t levels = std::max(view->range.level_count, 1u);
    for (uint64_t first_level = 0; first_level < view->subresource_count; first_level += levels) {
      if (const uint64_t word = synchronisation_word_of(view->subresources[first_level])) visit(word);
    }
  }
}

}  // namespace

Result end_render_pass_leaving_layouts(command_buffer_backend& backend) {
  const pass_attachments pass{backend.pass.render_pass, backend.pass.views, backend.pass.view_count};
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
