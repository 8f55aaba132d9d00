#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Gives each vertex its patch: TESS_PASS4_POINT_DEFAULT, the last pass over the vertices, before the evaluation stage.
//
// Reads: through the tables' attributes, the draw's counts, the starts that the sums left and the totals. Writes: the
// number of each vertex's patch, among those of every instance, which the evaluation stage reads as the vertex's
// primitive. The first workgroup's invocations share the vertices; further workgroups do nothing.

#include "definitions.glsl"

layout(local_size_x = TESS_WORKGROUP_SIZE) in;

#include "tess_pass.glsl"

void main() {
  readViewport();
  uint total = patchCount() == 0u ? 0u : imageLoad(totals, elementAt(0u)).x;
  for (uint vertex = firstInvocation(); vertex < total; vertex += invocationStep())
    imageStore(primitives, elementAt(vertex), uvec4(patchHolding(vertex, 0u)));
}
