// What the rest of a context needs to know of, or tell to, its vertex arrays and transform feedback objects.
#pragma once

#include <array>

#include "cutils/ref_ptr.h"
#include "gles/context/gl_api.h"

namespace quor {

struct gles_buffer_record;
struct gles_context;
struct gles_indexed_buffer_binding;

// ---- Vertex arrays. All are about the bound one.

GLuint gles_vertex_array_current_name(const gles_context& ctx);
RefPtr<gles_buffer_record>& gles_vertex_array_element_buffer(gles_context& ctx);
// Unbinds the buffer wherever it is bound, also as the element array.
void gles_vao_unbind_buffer(gles_context& ctx, gles_buffer_record& buffer);

struct gles_vertex_binding_info {
  GLuint buffer;
  GLint64 offset;
  GLint stride;
  GLuint divisor;
};
gles_vertex_binding_info gles_get_vertex_binding(const gles_context& ctx, unsigned index);

GLint gles_get_patch_vertices(const gles_context& ctx);
const std::array<float, 8>& gles_get_primitive_bounding_box(const gles_context& ctx);

// ---- Transform feedback. All are about the bound object.

GLuint gles_xfb_current_name(const gles_context& ctx);
// Between glBeginTransformFeedback and glEndTransformFeedback, paused or not.
bool gles_xfb_is_active(const gles_context& ctx);
bool gles_xfb_is_paused(const gles_context& ctx);

// glBindBufferBase and glBindBufferRange write it, unless transform feedback is active.
gles_indexed_buffer_binding& gles_xfb_get_binding(gles_context& ctx, unsigned index);
void gles_xfb_buffer_deleted(gles_context& ctx, gles_buffer_record& buffer);

// ---- Programs

GLuint gles_current_program_name(const gles_context& ctx);
GLuint gles_bound_pipeline_name(const gles_context& ctx);

}  // namespace quor
