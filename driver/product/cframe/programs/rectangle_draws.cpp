// The internal draws that go through the tiler: clears and copies.
#include <cmath>

#include "cframe/programs/draw_setup.h"

namespace quor {
namespace {

// The rectangle covers the box; the draw, which the scissor bounds, writes the buffers of `written`.
Result draw_rectangle(cframe_draw_record& state, BufferMask written, const cframe_box& scissor, const cframe_box& box,
                      float depth, unsigned layer, gles_rectangle_vertices vertices, gles_job_list& list) {
  // The corners keep their order, because the varyings given in `vertices` are matched to them one
  // by one.
  std::array<gpu::Position, 4> positions;
  std::ranges::transform(cframe_rect_corners(box), positions.begin(), [&](cframe_point corner) {
    return gpu::Position{corner.x, corner.y, depth, 1};
  });
  auto* uploaded = cframe_job_upload(state.jobs, positions);
  if (!uploaded) return Result::OutOfMemory;

  gles_draw_params params;
  params.kind = DrawKind::Rectangles;
  params.instance_count = 1;
  params.layer = layer;
  params.rectangles = vertices;
  // Set last, since the assignment above would overwrite it: callers fill in only the varyings, or
  // nothing for a clear.
  params.rectangles.positions = uploaded->data();
  TRY(gles_draw_state_build_job(state.draw, params, list));
  // The box of the list includes its last pixels, while cframe_box ends one past them: 0 to 64
  // becomes 0 to 63.
  list.box = {scissor.x0, scissor.y0, scissor.x1 - 1, scissor.y1 - 1};
  list.written = written;
  list.vertex_count = positions.size();
  return Result::Ok;
}

gles_program_state* cframe_program_clear(cframe_clear_state& state, const cframe_target_format& format, unsigned target,
                                         bool writes_depth) {
  cframe_program_request request;
  request.kind = format.is_yuv ? ProgramKind::ClearYuv : ProgramKind::Clear;
  request.targets[target] = cframe_program_target_for(format.format);
  request.writes_depth = writes_depth;
  return cframe_program_get(state.programs, request);
}

gles_program_state* cframe_program_clear_depth(cframe_clear_state& state) {
  return cframe_program_get_untargeted(state.programs, {.kind = ProgramKind::Clear, .writes_depth = true});
}

}  // namespace

Result cframe_clear_draw(cframe_clear_state& state, const cframe_fb_snapshot& snapshot, BufferMask mask,
                         const cframe_clear_values& values, const cframe_box& box, unsigned layer,
                         gles_job_list& list) {
  // The GPU drops a rectangle at an infinite depth, which only a float depth buffer holds: the program writes it.
  const bool writes_depth = (mask & kDepthBuffer) && !std::isfinite(values.depth);
  gles_program_state* program = nullptr;
  // One draw runs one program, and each round replaces the last, so the mask should name a single
  // colour buffer.
  for (unsigned target = 0; target < kColorTargetCount; ++target) {
    if (!(mask & color_buffer(target))) continue;
    program = cframe_program_clear(state, snapshot.targets[target].format, target, writes_depth);
    if (!program) return Result::OutOfMemory;
    // The set hands out the same program again for an equal request, so the colour has to be
    // written for every clear.
    gles_program_set_named_uniform(*program->instances[ProgramStage::Fragment], "color", values.colors[target].data());
  }
  // A colour program already writes the depth, as writes_depth was part of its request; the
  // depth-only one is needed just when no colour is cleared.
  if (writes_depth && !program) program = cframe_program_clear_depth(state);
  if (writes_depth) {
    if (!program) return Result::OutOfMemory;
    gles_program_set_named_uniform(*program->instances[ProgramStage::Fragment], "depth", &values.depth);
  }
  // Still null when no colour is cleared and the depth, if cleared at all, is finite: the
  // rectangle's own depth is then enough.
  gles_draw_state_set_program(state.draw, program);
  cframe_draw_set_depth_stencil_writes(state.tests, mask, values.stencil);
  cframe_draw_set_targets(state, snapshot, mask, box, /*encodes_srgb=*/true);
  // When the program writes the depth, the rectangle is placed at 0, a finite depth at which the
  // GPU keeps it.
  return draw_rectangle(state, mask, box, box, writes_depth ? 0 : values.depth, layer, {}, list);
}

Result cframe_frame_internal_draw(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                  const cframe_copy& copy, gles_job_list& list) {
  // Only the scissor is cut to the framebuffer. The rectangle keeps the whole destination, so the
  // source coordinates at its corners still fit: for a destination from -10 to 90 and a source
  // from 0 to 100, pixel edge 0 still reads from 10.
  cframe_draw_setup setup{target_buffers(copy.kind, copy.color_index),
                          copy.destination.intersected({0, 0, snapshot.width, snapshot.height}), copy.multisampled};
  cframe_copy_sources sources{
      {}, copy.multisampled ? snapshot.pattern : gpu::SamplePattern::Single, copy.multisampled, true};
  for (unsigned target = 0; target < kTargetCount; ++target) {
    // Targets that are not written keep an empty format, which the binding loop below takes as the
    // sign to skip them.
    if (setup.written & target_buffers(target))
      sources.formats[target] = cframe_sampled_format(copy.source.instance->format, target);
  }
  gles_program_state* program = cframe_target_program_get(state, snapshot, sources);
  if (!program) return Result::OutOfMemory;
  cframe_internal_draw_begin(state, snapshot, program, setup);

  gpu::SamplerDescriptor sampler = gpu::SamplerDescriptor::texel_exact();
  sampler.set(gpu::SamplerDescriptor::kMinifyNearest, !copy.linear)
      .set(gpu::SamplerDescriptor::kMagnifyNearest, !copy.linear);
  for (unsigned target = 0; target < kTargetCount; ++target) {
    if (!sources.formats[target]) continue;
    cobj_set_shape shape{.dimensions = 2, .multisample = copy.multisampled};
    TRY(cframe_internal_draw_bind(state, cframe_copy_slot(target),
                                  cframe_texture_of_view(copy.source, sources.formats[target], shape), sampler));
  }

  cframe_corner_values coordinates;
  // With w at 1 in all four corners, the coordinates are interpolated without perspective.
  std::ranges::transform(copy.corners, coordinates.begin(), [](cframe_point at) {
    return std::array{at.x, at.y, 0.0f, 1.0f};
  });
  gles_rectangle_vertices vertices;
  TRY(cframe_internal_draw_varyings(state, coordinates, vertices));
  return draw_rectangle(state, setup.written, setup.scissor, copy.destination, 0, copy.layer, vertices, list);
}

}  // namespace quor
