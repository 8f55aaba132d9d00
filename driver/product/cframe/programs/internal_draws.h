// The draws that the frame manager makes itself: clears, copies, and the frame shaders that load and resolve tiles.
// Each builds into the open batch of a job context, which then keeps what the draw refers to.
#pragma once

#include "cframe/programs/program_set.h"
#include "cframe/targets/snapshot.h"
#include "cpom/draw_state.h"

namespace quor {

// What an internal draw is drawn with: a draw state, a blend state for each colour target, and the viewport and the
// fragment tests that the draw state reads. Large, so a frame makes its records only when it first needs them. A
// record must not move. The program set, which several records may share, outlives it.
struct cframe_draw_record {
  cframe_draw_record(cframe_job_context& jobs, cframe_program_set& programs) : jobs(jobs), programs(programs) {}
  cframe_draw_record(const cframe_draw_record&) = delete;
  cframe_draw_record& operator=(const cframe_draw_record&) = delete;

  cframe_job_context& jobs;
  cframe_program_set& programs;
  gles_draw_state draw;
  std::array<cblend_state, kColorTargetCount> blends;
  gpu::Viewport viewport;
  gles_fragment_state tests;
};

// Sets up the draw state and its blend states for the record's job context.
void cframe_internal_draw_state_init(cframe_draw_record& state);
// Lets go of the program and the bound buffers, and ends the blend states.
void cframe_internal_draw_state_term(cframe_draw_record& state);

// Of copies, loads and resolves, each of which sets all of the state that it draws with.
struct cframe_internal_draw_state : cframe_draw_record {
  cframe_internal_draw_state(cframe_job_context& jobs, cframe_program_set& programs)
      : cframe_draw_record(jobs, programs) {
    cframe_internal_draw_state_init(*this);
  }
  ~cframe_internal_draw_state() { cframe_internal_draw_state_term(*this); }
};

// Of a frame's clears. A clear binds no texture, and every sample that it covers takes the clear values, whatever the
// depth and stencil buffers hold: the state is set up for that once, and a clear sets only what it writes.
struct cframe_clear_state;
void cframe_clear_state_init(cframe_clear_state& state);
// Lets go of the program, and ends the blend states.
void cframe_clear_state_term(cframe_clear_state& state);

struct cframe_clear_state : cframe_draw_record {
  cframe_clear_state(cframe_job_context& jobs, cframe_program_set& programs) : cframe_draw_record(jobs, programs) {
    cframe_clear_state_init(*this);
  }
  ~cframe_clear_state() { cframe_clear_state_term(*this); }
};

// Appends a draw that sets the box of one layer to the clear values. `mask` has channels of at most one colour target.
Result cframe_clear_draw(cframe_clear_state& state, const cframe_fb_snapshot& snapshot, BufferMask mask,
                         const cframe_clear_values& values, const cframe_box& box, unsigned layer, gles_job_list& list);

// Appends the draw of a copy.
Result cframe_frame_internal_draw(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                  const cframe_copy& copy, gles_job_list& list);

// An image that the frame shaders of a layer load into a target.
struct cframe_held_view {
  RefPtr<cobj_surface_instance> image;
  uint32_t slice = 0;
  bool multisampled = false;
};
using cframe_held_views = std::array<cframe_held_view, kTargetCount>;

// What the frame shaders of one layer are built with. Its draw state is made for the layer's first frame shader. From
// a build to the flush of its pass it holds the programs that the shaders run, which the flush then leaves to the
// batch.
struct cframe_frame_shader_state {
  cframe_job_context* jobs = nullptr;
  cframe_program_set* programs = nullptr;
  std::array<RefPtr<gles_program_state>, kFrameShaderCount> program_states;
  cmem_ptr<cframe_internal_draw_state> draws;
};

void cframe_frame_shader_state_init(cframe_frame_shader_state& state, cframe_job_context& jobs,
                                    cframe_program_set& programs);
// Lets go of the programs and the draw state.
void cframe_frame_shader_state_term(cframe_frame_shader_state& state);
// Holds what the snapshot loads into the targets of the mask, in place of what was held for them.
void cframe_frame_shader_take_views(cframe_held_views& held, const cframe_fb_snapshot& snapshot, BufferMask mask);
void cframe_frame_shader_release_views(cframe_held_views& held);

// Whether cframe_frame_shaders_build has anything to build.
bool cframe_needs_frame_shaders(const cframe_fb_snapshot& snapshot);
// Builds the shaders that load the layer's targets before its draws and resolve them after. `held` takes what they
// load. OutOfMemory also when the state's draw state cannot be made.
Result cframe_frame_shaders_build(cframe_frame_shader_state& state, cframe_held_views& held,
                                  const cframe_fb_snapshot& snapshot, cframe_frame_shaders& shaders);

// A frame shader that fills colour target 0 by running `program` on `source`, read through `filter`, with its one input
// going linearly between these values at the frame's corners.
using cframe_corner_values = std::array<std::array<float, 4>, 4>;
Result cframe_filter_shader_build(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                  gles_program_state& program, const RefPtr<cobj_set_instance>& source,
                                  const gpu::SamplerDescriptor& filter, const cframe_corner_values& corners,
                                  cframe_frame_shaders& shaders);

// A texture of one level that shows `view` in `format`. Null when memory ran out.
RefPtr<cobj_set_instance> cframe_texture_of_view(const cobj_surface_view& view, cobj_pixel_format format,
                                                 cobj_set_shape shape);

}  // namespace quor
