// Generates mipmap levels with jobs that run outside every frame. For one texture: begin, depend on the base level,
// prepare and add each image of each level from the largest down, then submit, or reset after a failure.
#pragma once

#include <memory>
#include <span>

#include "cframe/kept_object.h"
#include "cframe/tracker.h"

namespace quor {

struct cframe_mipmap;
struct gles_program_state;

// Waits for what was submitted. Null is ignored.
void cframe_mipmap_term(cframe_mipmap* generator);
struct cframe_mipmap_deleter {
  void operator()(cframe_mipmap* generator) const { cframe_mipmap_term(generator); }
};
using cframe_mipmap_ptr = std::unique_ptr<cframe_mipmap, cframe_mipmap_deleter>;

// Null when memory ran out.
cframe_mipmap_ptr cframe_mipmap_init(cctx_context& context, QueuePriority priority);

Result cframe_mipmap_begin(cframe_mipmap& generator);
// Gives up the open batch, if there is one.
void cframe_mipmap_reset(cframe_mipmap& generator);
// Keeps the objects, which are moved from, until the open batch has completed.
Result cframe_mipmap_keep_objects(cframe_mipmap& generator, std::span<cframe_kept_object> objects);
Result cframe_mipmap_depend_on_source(cframe_mipmap& generator, cdeps_tracker& record);
// Once for each surface, all of whose slices must then be added. The batch keeps `instance` alive.
Result cframe_mipmap_prepare_destination(cframe_mipmap& generator, cobj_surface& surface, cdeps_tracker& record,
                                         cobj_surface_instance*& instance);

struct cframe_mipmap_level {
  // A fragment program, with its uniforms set. It samples texture unit 0, filtered linearly, by its one input
  // `highp vec4`: s and t, and the two r of a three-dimensional source.
  gles_program_state* program = nullptr;
  cobj_surface_instance* source = nullptr;
  cobj_surface_instance* destination = nullptr;
  bool is_3d = false;
  uint32_t slice = 0;      // Of the destination.
  bool skip_srgb = false;  // Filter the stored values, not the colours that they encode.
};
Result cframe_mipmap_add_level(cframe_mipmap& generator, const cframe_mipmap_level& level);

// `event` may be null.
Result cframe_mipmap_submit(cframe_mipmap& generator, RefPtr<cmar_event>* event);
// All later batches wait for the event.
Result cframe_mipmap_wait_event(cframe_mipmap& generator, cmar_event& event);

}  // namespace quor
