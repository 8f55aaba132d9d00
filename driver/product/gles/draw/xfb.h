// Transform feedback objects. The vertex job of a simple draw writes their buffers itself; any other draw leaves its
// varyings in frame memory, from where a capture pass copies those of each primitive.
#pragma once

#include "cpom/draw_state.h"
#include "gles/context/buffer/buffer.h"
#include "gles/program/program.h"

namespace quor {

// What goes on between glBeginTransformFeedback and glEndTransformFeedback.
struct gles_xfb_capture {
  GLenum primitive_mode;
  bool paused = false;
  RefPtr<gles_program_object> program;  // That of the last stage in front of the rasteriser.
  uint32_t program_version;
  // The pipeline's name and generation when the stages come from one; a pipeline that was changed or made anew under
  // the same name is another.
  GLuint pipeline = 0;
  uint64_t pipeline_generation = 0;
  uint32_t buffer_count;
  // Once a draw has needed the capture pass only the GPU knows how full the buffers are, and all later draws need it
  // too.
  bool emulated = false;
  RefPtr<cobj_buffer_instance> gpu_progress;
};

struct gles_xfb_object {
  explicit gles_xfb_object(GLuint name) : name(name) {}
  ~gles_xfb_object() { end_capture(); }
  void end_capture();

  const GLuint name;
  gles_label label;
  std::array<gles_indexed_buffer_binding, gles_limits::kXfbBufferBindings> bindings;
  std::optional<gles_xfb_capture> capture;  // While it is active.
  // What the primary draw state writes while the capture runs: where the bound ranges lie, and how much of each the
  // draws have filled.
  gles_capture_buffers capture_buffers;
};
static_assert(std::tuple_size_v<gles_capture_buffers> == gles_limits::kXfbBufferBindings);

struct gles_xfb_state {
  gles_object_namespace names;
  gles_xfb_object default_xfb{0};
  gles_xfb_object* current_xfb = &default_xfb;
};

// The buffer record of the object's capture, which the draw state carries to the vertex jobs.
inline gles_capture_buffers& gles_xfb_backend_record(gles_xfb_object& xfb) { return xfb.capture_buffers; }

// The bound object, the default one when none is bound.
inline gles_xfb_object& gles_xfb_get_current(const gles_context& ctx) { return *ctx.xfb->current_xfb; }

// The rest are for draws while DrawStatus::TransformFeedback is set. They give false after raising an error.

inline gles_xfb_capture& gles_xfb_current_capture(const gles_context& ctx) {
  return *gles_xfb_get_current(ctx).capture;
}
// Adds the capture buffers to the draw and gives them to the primary draw state.
bool gles_xfb_add_resources(gles_context& ctx, gles_draw_record& draw, JobSlot access);
// The draw must capture the primitives of the capture's mode (`list_mode` is the mode that would draw them one by one),
// into buffers with room for `vertex_count` more vertices, or else be emulated. A draw of no vertices needs no buffer.
// A draw of another mode is refused before the buffers are added (with `access`); the room is measured once they are,
// since adding a buffer may move it.
bool gles_xfb_check_draw(gles_context& ctx, gles_draw_record& draw, GLenum list_mode, bool needs_emulation,
                         uint64_t vertex_count, JobSlot access);

}  // namespace quor
