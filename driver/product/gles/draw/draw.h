// The one routine behind all glDraw* calls.
#pragma once

#include "cpom/draw_params.h"
#include "gles/context/gl_api.h"

namespace quor {

struct gles_context;

struct gles_draw_call {
  GLenum mode;
  uint32_t first = 0;
  GLsizei count = 0;
  GLsizei instances = 1;
  std::optional<GLenum> index_type;
  const void* indices = nullptr;
  GLint base_vertex = 0;
  std::optional<gles_vertex_range> range;  // That the indices keep to, with the base vertex added.
  // Where the indirect buffer holds the first vertex or index, the count, the instances and the base vertex.
  std::optional<GLintptr> indirect;
  bool is_draw_tex = false;  // The rectangle of GLES 1.x, which is neither culled nor offset.
};

// The draw reaches the frame whole or not at all.
void gles_draw(gles_context& ctx, const gles_draw_call& call);

}  // namespace quor
