/*
 * Prepares the end of a hardware pass once, then repeats it for each pass instance. init picks the
 * programs, builds their renderer states and blend sets and sizes the part that each view takes.
 * request adds up the memory for the views of the current instance and build spends it, so a
 * change to what one places has to be made in the other. A null write_back or tile_resolve turns
 * that part off, and request and build both test the same pointers.
 */
#include "vulkan/src/commands/meta/end_plan.h"

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/meta/internal_draw_context.h"
#include "vulkan/src/commands/meta/internal_pipelines.h"
#include "vulkan/src/commands/meta/resolve_builder.h"
#include "vulkan/src/commands/rectangle_draw.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

using gpu::RendererState;
using gpu::TestTiming;

// The tiles of the render area, which the fragment job walks.
gpu::TileBounds tile_bounds_of(const render_area& area) {
  using gpu::TileBounds;
  // Negative pixels count as 0, since the result is unsigned. The division rounds down, so pixel
  // kTileSize - 1 is in tile 0 and pixel kTileSize in tile 1; the maxima name the last tile that
  // is walked, not the one behind it.
  const auto tile = [](int32_t pixel) { return uint16_t(std::max(pixel, 0) / int32_t(gpu::kTileSize)); };
  return TileBounds()
      .set(TileBounds::kMinX, tile(area.x0))
      .set(TileBounds::kMinY, tile(area.y0))
      .set(TileBounds::kMaxX, tile(area.x1))
      .set(TileBounds::kMaxY, tile(area.y1));
}

// Slots from colour_count on keep the format 0, which the blend sets read as no attachment.
colour_formats formats_of(const subpass_plan& plan) {
  colour_formats formats{};
  for (unsigned slot = 0; slot < plan.colour_count && slot < formats.size(); ++slot)
    formats[slot] = plan.colours[slot].format;
  return formats;
}

// The write-back draw's state: it writes nothing, its depth and stencil tests always pass and keep what the tile
// holds, and its tests wait for the fragments drawn before it, so that nothing of theirs is dropped for it.
RendererState write_back_state_of(const program_record* pipeline) {
  internal_draw_renderer_state derived;
  internal_draw_state(pipeline, false, derived, false, false);
  constexpr uint8_t kAllStencilBits = 0xff;
  const uint32_t kept = gpu::StencilFace()
                            .set(gpu::StencilFace::kValueMask, kAllStencilBits)
                            .set(gpu::StencilFace::kFunction, gpu::CompareFunction::Always)
                            .bits;
  // These settings replace what internal_draw_state derived from the program, so they have to come
  // after it. Both faces get the same stencil state, so the rectangle's winding does not matter.
  derived.state.set(RendererState::kKillTiming, TestTiming::ForceLate)
      .set(RendererState::kUpdateTiming, TestTiming::ForceLate)
      .set(RendererState::kMayKillEarlierFragments, false)
      .set(RendererState::kMayBeKilled, false)
      .set(RendererState::kFrontStencil, kept)
      .set(RendererState::kBackStencil, kept)
      .set(RendererState::kFrontStencilWriteMask, kAllStencilBits)
      .set(RendererState::kBackStencilWriteMask, kAllStencilBits)
      .set(RendererState::kStencilTest, true);
  return derived.state;
}

// Counted by the frames of the pass instance, which build indexes with the same numbers.
unsigned view_count_of(const command_buffer_backend& backend) { return backend.pass.frame_count; }

}  // namespace

Result end_plan::init(const subpass_record& record, device_backend& device, bool with_write_back) {
  const subpass_plan& plan = record.plan;
  colour_count = plan.colour_count;
  view_mask = plan.view_mask;
  const colour_formats formats = formats_of(plan);
  if (with_write_back) {
    const internal_program_array& programs = device.job_state->internal_programs;
    write_back = programs[to_underlying(internal_program::DWB_SHADER_DEFAULT)];
    // The draw is tiled as the subpass's draws are, which the start program sets up.
    if (!write_back || !write_back->entry(program_kind::kFragment) ||
        !programs[to_underlying(internal_program::BEGIN_SUBPASS_DEFAULT)])
      return Result::OutOfMemory;
    write_back_state = write_back_state_of(write_back);
    // The mask of 0 writes no target, but the set still has a descriptor for each colour slot of
    // the subpass.
    TRY(blend_set_build(write_back_blend, *device.context, formats, colour_count, 0));
  }
  tile_mask = plan.resolved_in_tile;
  if (tile_mask) {
    for (unsigned slot = 0; slot < formats.size(); ++slot) {
      // The program is chosen by the averaged targets alone, while its blend set below takes the
      // formats of all slots and masks the writes. With three slots and a mask of 0b100,
      // tile_formats holds only the third format, and of the three descriptors the first two write
      // nothing.
      if (tile_mask & (1u << slot)) tile_formats[slot] = formats[slot];
    }
    tile_resolve = internal_pipeline_tile_resolve(device, tile_formats, tile_mask, sample_count_to_code(plan.samples));
    // Leaving here keeps the blend states already made for the write-back draw, which release
    // drops.
    if (!tile_resolve) return Result::OutOfMemory;
    internal_draw_state(tile_resolve, false, tile_resolve_state, false, false);
    TRY(blend_set_build(tile_resolve_blend, *device.context, formats, colour_count, tile_mask));
    // The qualifier is needed because the member of the same name hides the function.
    tile_resolve_draw = vulkan::tile_resolve_draw();
  }
  fragment_template = gpu::FragmentJob{};
  // Has to come last, as it reads both pipelines, the in-tile draw and its blend set from this
  // plan.
  per_view = render_pass_request_init(*this);
  return Result::Ok;
}

// Covers what is placed once for each view. The write-back draw's renderer state is left to
// end_plan::request, because the views share it; the in-tile average's state is counted here.
command_memory_request render_pass_request_init(const end_plan& plan) {
  command_memory_request request{.gpu_bytes = kInternalFragmentJobBytes, .gpu_alignment = gpu::kJobAlignment};
  if (plan.write_back) request.combine(rectangle_job_request(1, *plan.write_back->entry(program_kind::kFragment), 0));
  if (plan.tile_resolve) {
    internal_draw_request(plan.tile_resolve_draw, request, plan.tile_resolve);
    request.combine(internal_state_request(plan.tile_resolve_blend));
  }
  return request;
}

command_memory_request end_plan::request(const command_buffer_backend& backend) const {
  command_memory_request request;
  // Taken once however many views there are, like the viewport and the state that build places
  // before its loop over the views.
  if (write_back) {
    request.combine(rectangle_draws_request(backend, *rectangle_draws_start(backend)));
    request.combine(internal_state_request(write_back_blend));
  }
  for (unsigned view = 0; view < view_count_of(backend); ++view) request.combine(per_view);
  return request;
}

void end_plan::build(command_buffer_backend& backend, command_allocation& allocation) const {
  pass_instance& pass = backend.pass;
  const render_area& area = pass.area;
  if (write_back) {
    // The viewport and the state are placed once and their addresses go into each view's job; the
    // positions are placed anew for each view.
    const uint64_t viewport = rectangle_draws_begin(backend, allocation, *rectangle_draws_start(backend));
    const uint64_t state = internal_state_place(allocation, write_back_state, write_back_blend);
    for (unsigned view = 0; view < view_count_of(backend); ++view) {
      gpu::Position* positions = rectangle_positions_place(allocation, 1);
      // A second pointer goes to the corner writer, so that positions still names the first corner
      // for the job.
      gpu::Position* next = positions;
      rectangle_corners_add(next, 1, area.x0, area.y0, area.x1, area.y1, 0.0f);
      stage_resource_table resources;
      rectangle_tiler_job(backend, allocation, *write_back->entry(program_kind::kFragment), resources,
                          {.positions = positions,
                           .vertices = rectangle_vertex_count(1),
                           .state = state,
                           .viewport = viewport,
                           .view = view});
    }
  }
  // One flush serves the whole pass and goes to the batch of view 0. It stays behind the loop
  // above, so that the write-back jobs exist by then.
  backend.draw_lists.flush(*pass.main_batches[0], draw_group_context_of(backend));
  const pixel_rect rectangle{uint32_t(area.x0), uint32_t(area.y0), uint32_t(area.x1), uint32_t(area.y1)};
  for (unsigned view = 0; view < view_count_of(backend); ++view) {
    const frame_result& frame = pass.frames[view];
    // A frame without frame shaders has no slot to record the average into.
    if (tile_resolve && frame.frame_shaders) {
      tile_resolve_record(tile_resolve_draw, {.width = pass.width, .height = pass.height, .rectangle = rectangle},
                          *tile_resolve, tile_resolve_state, tile_resolve_blend, allocation, frame);
    }
    auto& job =
        *reinterpret_cast<gpu::FragmentJob*>(job_place(allocation, sizeof(gpu::FragmentJob), gpu::JobType::Fragment));
    // Copies the whole job, so the bounds and the framebuffer have to be set after it.
    job = fragment_template;
    job.bounds = tile_bounds_of(area);
    job.framebuffer = frame.pointer;
    // Comes last because it is handed the job's header, which a later copy of the template would
    // overwrite.
    job_batch_append(*pass.fragment_batches[view], job.header, false);
  }
}

// Also needed after an init that failed part way, since the sets keep the states they had made by
// then.
void end_plan::release() {
  command_buffer_release_blend_states(write_back_blend);
  command_buffer_release_blend_states(tile_resolve_blend);
}

}  // namespace quor::vulkan
