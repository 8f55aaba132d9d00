// How a draw's vertices form primitives.
#pragma once

#include <optional>

#include "gles/context/gl_api.h"
#include "gpu/descriptors/draw.h"

namespace quor {

struct gles_linked_program;

// Primitive k begins at vertex k * step, and takes `vertices` of them with its neighbours.
struct gles_topology {
  GLenum mode;
  GLenum list_mode;        // The mode that draws the same primitives one by one.
  GLenum base_mode;        // Points, lines or triangles.
  gpu::DrawMode tiled_as;  // Once any neighbours have been dropped.
  uint32_t vertices;
  uint32_t step;

  bool is_list() const { return mode == list_mode; }
  bool has_adjacency() const { return list_mode != base_mode; }
  uint32_t primitive_count(uint32_t count) const {
    if (count < vertices) return 0;
    return mode == GL_LINE_LOOP ? count : (count - vertices) / step + 1;
  }
};

// Empty for what is no mode.
constexpr std::optional<gles_topology> gles_topology_of(GLenum mode, uint32_t patch_vertices = 0) {
  using enum gpu::DrawMode;
  switch (mode) {
    case GL_POINTS: return {{mode, GL_POINTS, GL_POINTS, Points, 1, 1}};
    case GL_LINES: return {{mode, GL_LINES, GL_LINES, Lines, 2, 2}};
    case GL_LINE_LOOP: return {{mode, GL_LINES, GL_LINES, LineLoop, 2, 1}};
    case GL_LINE_STRIP: return {{mode, GL_LINES, GL_LINES, LineStrip, 2, 1}};
    case GL_TRIANGLES: return {{mode, GL_TRIANGLES, GL_TRIANGLES, Triangles, 3, 3}};
    case GL_TRIANGLE_STRIP: return {{mode, GL_TRIANGLES, GL_TRIANGLES, TriangleStrip, 3, 1}};
    case GL_TRIANGLE_FAN: return {{mode, GL_TRIANGLES, GL_TRIANGLES, TriangleFan, 3, 1}};
    case GL_LINES_ADJACENCY: return {{mode, GL_LINES_ADJACENCY, GL_LINES, Lines, 4, 4}};
    case GL_LINE_STRIP_ADJACENCY: return {{mode, GL_LINES_ADJACENCY, GL_LINES, Lines, 4, 1}};
    case GL_TRIANGLES_ADJACENCY: return {{mode, GL_TRIANGLES_ADJACENCY, GL_TRIANGLES, Triangles, 6, 6}};
    case GL_TRIANGLE_STRIP_ADJACENCY: return {{mode, GL_TRIANGLES_ADJACENCY, GL_TRIANGLES, Triangles, 6, 2}};
    case GL_PATCHES: return {{mode, GL_PATCHES, GL_PATCHES, Points, patch_vertices, patch_vertices}};
    default: return std::nullopt;
  }
}

// Tessellation gives lists, a geometry shader strips.
gles_topology gles_tess_output_topology(const gles_linked_program& evaluation);
gles_topology gles_geometry_topology(const gles_linked_program& geometry);
// The list mode of the primitives that the shader takes.
GLenum gles_geometry_input_mode(const gles_linked_program& geometry);

}  // namespace quor
