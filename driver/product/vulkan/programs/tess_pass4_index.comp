#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Joins the patches' indices into the draw's: TESS_PASS4_INDEX_DEFAULT and TESS_PASS4_INDEX_GEOMETRY (which the
// allocator of the geometry form has pointed at the geometry stage's input), the last pass over the indices.
//
// Reads: through the tables' attributes, the draw's counts, the starts that the sums left and the totals, and the
// index list that the index pass wrote. Its argument, the pattern memory, is not read. Writes: to each index, where
// the vertices of its patch begin, so that the list numbers the draw's vertices. The first workgroup's invocations
// share the indices; further workgroups do nothing.

#include "definitions.glsl"

layout(local_size_x = TESS_WORKGROUP_SIZE) in;

#include "tess_pass.glsl"

void main() {
  readViewport();
  uint total = patchCount() == 0u ? 0u : imageLoad(totals, elementAt(0u)).y;
  for (uint index = firstInvocation(); index < total; index += invocationStep()) {
    ivec2 element = elementAt(index);
    imageStore(indices, element, imageLoad(indices, element) + startOfPatch(patchHolding(index, 1u)).x);
  }
}
