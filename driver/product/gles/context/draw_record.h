// The draw or dispatch that a context is putting together. Nothing of it reaches a frame before gles_draw_submit.
#pragma once

#include <vector>

#include "cframe/frame.h"
#include "cpom/draw_params.h"
#include "cpom/program_state.h"

namespace quor {

struct gles_context;
struct gles_program_executable;

// The programs that run the stages of a draw: the current one, or those of the bound pipeline.
struct gles_draw_stages {
  StageMask mask;
  PerStage<gles_program_executable*> executables;
  bool from_pipeline = false;
  // What binds stages of different programs that no pipeline holds; null for the others.
  gles_program_state* state = nullptr;
};

// A texture that the draw's programs sample.
struct gles_sampled_unit {
  uint16_t unit;
  SamplerTarget target;
  StageMask stages;
};

// An image unit that the draw's fragment or compute shader uses.
struct gles_image_use {
  uint16_t unit;
  uint16_t slot;  // Its index among the attributes of the draw state's fragment attribute table.
};

// The lists keep their memory from draw to draw.
struct gles_draw_record {
  bool is_dispatch = false;
  gles_draw_stages stages;
  // Filled before the textures are prepared. A unit may appear more than once.
  std::vector<gles_sampled_unit> sampled_units;
  std::vector<gles_image_use> images;

  Flags<DrawFlag> flags;
  uint32_t view_count = 1;
  cframe_frame* frame = nullptr;

  std::vector<cframe_resource> read;
  std::vector<cframe_resource> written;
  std::vector<cframe_kept_object> kept;
  gles_job_list jobs;
};

// The context's one record, emptied for a new draw, but for its stages, which every caller sets.
gles_draw_record& gles_draw_record_begin(gles_context& ctx);

// Notes that the draw reads or writes a resource, which must stay alive until the draw is submitted.
inline void gles_resource_list_add(gles_draw_record& draw, const cframe_resource& resource, bool write) {
  std::vector<cframe_resource>& list = write ? draw.written : draw.read;
  if (!list.empty() && list.back().instance == resource.instance && list.back().access == resource.access) return;
  list.push_back(resource);
}

// Hands the jobs and their resources to `draw.frame`. False after raising an error.
bool gles_draw_submit(gles_context& ctx, gles_draw_record& draw);

}  // namespace quor
