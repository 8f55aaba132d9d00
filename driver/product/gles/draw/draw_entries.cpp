// The forms of a draw call.

#include "gles/context/context.h"
#include "gles/context/entry/entry_bodies.h"
#include "gles/draw/draw.h"

namespace quor {
namespace {

// Only the forms that take an instance count come through here. The others call gles_draw directly
// and leave the count at the default of gles_draw_call. Zero instances pass this check.
void draw_instanced(gles_context& ctx, const gles_draw_call& call) {
  if (call.instances < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativePrimcount);
  gles_draw(ctx, call);
}

// The vertices that indices from `start` to `end` name, which the draw may trust instead of reading the indices. Bounds
// that reach below vertex 0 or past the last vertex number promise nothing, and the indices are read and checked.
std::optional<gles_vertex_range> vertex_range_of(GLuint start, GLuint end, GLint base_vertex) {
  // Both sums are made in 64 bits, because the base vertex may be negative. With a base of -3, the
  // bounds 5 to 9 become 2 to 6, while 2 to 9 would begin at -1 and give no range.
  const int64_t first = int64_t{start} + base_vertex;
  const int64_t last = int64_t{end} + base_vertex;
  // The last test refuses the range from 0 to UINT32_MAX: it holds 2^32 vertices, a number that
  // would wrap to 0 in 32 bits.
  if (first < 0 || last > int64_t{UINT32_MAX} || last - first == UINT32_MAX) return std::nullopt;
  return gles_vertex_range{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
}

}  // namespace

void gles_draw_arrays(gles_context& ctx, GLenum mode, GLint first, GLsizei count) {
  gles_draw_arrays_instanced(ctx, mode, first, count, 1);
}

void gles_draw_arrays_instanced(gles_context& ctx, GLenum mode, GLint first, GLsizei count, GLsizei instances) {
  // This has to come before the cast below, which would turn -1 into vertex 4294967295. As it is
  // the first check, a call with several bad arguments reports this one.
  if (first < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeFirst);
  draw_instanced(ctx, {.mode = mode, .first = uint32_t(first), .count = count, .instances = instances});
}

void gles_draw_elements(gles_context& ctx, GLenum mode, GLsizei count, GLenum type, const void* indices) {
  gles_draw(ctx, {.mode = mode, .count = count, .index_type = type, .indices = indices});
}

void gles_draw_elements_base_vertex(gles_context& ctx, GLenum mode, GLsizei count, GLenum type, const void* indices,
                                    GLint base_vertex) {
  gles_draw_elements_instanced_base_vertex(ctx, mode, count, type, indices, 1, base_vertex);
}

void gles_draw_elements_instanced(gles_context& ctx, GLenum mode, GLsizei count, GLenum type, const void* indices,
                                  GLsizei instances) {
  gles_draw_elements_instanced_base_vertex(ctx, mode, count, type, indices, instances, 0);
}

void gles_draw_elements_instanced_base_vertex(gles_context& ctx, GLenum mode, GLsizei count, GLenum type,
                                              const void* indices, GLsizei instances, GLint base_vertex) {
  draw_instanced(ctx, {.mode = mode,
                       .count = count,
                       .instances = instances,
                       .index_type = type,
                       .indices = indices,
                       .base_vertex = base_vertex});
}

void gles_draw_range_elements(gles_context& ctx, GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                              const void* indices) {
  gles_draw_range_elements_base_vertex(ctx, mode, start, end, count, type, indices, 0);
}

void gles_draw_range_elements_base_vertex(gles_context& ctx, GLenum mode, GLuint start, GLuint end, GLsizei count,
                                          GLenum type, const void* indices, GLint base_vertex) {
  // Once this has passed, the last vertex is never below the first, which the range test in
  // vertex_range_of relies on. Equal bounds are valid and name one vertex.
  if (end < start) return gles_set_error(ctx, GL_INVALID_VALUE, Message::EndBeforeStart);
  gles_draw(ctx, {.mode = mode,
                  .count = count,
                  .index_type = type,
                  .indices = indices,
                  .base_vertex = base_vertex,
                  .range = vertex_range_of(start, end, base_vertex)});
}

// The pointer is really a byte offset into the bound GL_DRAW_INDIRECT_BUFFER. It is kept signed,
// so a negative value can still be recognised. Vertex and instance counts are not set, because the
// command in the buffer holds them.
void gles_draw_arrays_indirect(gles_context& ctx, GLenum mode, const void* indirect) {
  gles_draw(ctx, {.mode = mode, .indirect = reinterpret_cast<GLintptr>(indirect)});
}

void gles_draw_elements_indirect(gles_context& ctx, GLenum mode, GLenum type, const void* indirect) {
  gles_draw(ctx, {.mode = mode, .index_type = type, .indirect = reinterpret_cast<GLintptr>(indirect)});
}

}  // namespace quor
