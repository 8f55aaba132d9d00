/*
 * Translates the primitive modes recorded in linked tessellation and geometry programs into GL
 * modes, and for shader outputs into full topologies from gles_topology_of. Those lookups are
 * dereferenced without a check because each mode passed is a constant that the table holds.
 */
#include "gles/draw/topology.h"

#include "cpom/linked_program.h"

namespace quor {

gles_topology gles_tess_output_topology(const gles_linked_program& evaluation) {
  // Point mode overrides the primitive mode, so a triangle domain in point mode still yields
  // points.
  if (evaluation.tessellation.point_mode) return *gles_topology_of(GL_POINTS);
  return *gles_topology_of(
      evaluation.tessellation.primitive_mode == cmpbe_chunk_MTES_primitive_mode::Isolines ? GL_LINES : GL_TRIANGLES);
}

gles_topology gles_geometry_topology(const gles_linked_program& geometry) {
  using enum cmpbe_chunk_MGEO_output_primitive_mode;
  if (geometry.geometry.output_primitive_mode == Points) return *gles_topology_of(GL_POINTS);
  return *gles_topology_of(geometry.geometry.output_primitive_mode == LineStrip ? GL_LINE_STRIP : GL_TRIANGLE_STRIP);
}

GLenum gles_geometry_input_mode(const gles_linked_program& geometry) {
  using enum cmpbe_chunk_MGEO_input_primitive_mode;
  switch (geometry.geometry.input_primitive_mode) {
    case Lines: return GL_LINES;
    case LinesAdjacency: return GL_LINES_ADJACENCY;
    case Triangles: return GL_TRIANGLES;
    case TrianglesAdjacency: return GL_TRIANGLES_ADJACENCY;
    default: return GL_POINTS;
  }
}

}  // namespace quor
