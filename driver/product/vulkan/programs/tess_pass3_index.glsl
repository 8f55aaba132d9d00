// Writes the indices of each patch: TESS_PASS3_INDEX_*, after the allocator job, which gave the output word the list's
// memory. Built for isolines (lines, or points in point mode), for the triangles of the triangle and quad domains (the
// plain and GEOMETRY forms share them), and for points whatever the domain.
//
// Reads: the count table of the device's tessellation tables (first argument); the output word, the first of the draw's
// tessellation_output (second argument): the address of the draw's index list; the inline record
// (tessellation_viewport_record): the output primitive and the spacing; through the tables' attributes, the draw's
// counts, the pattern memory, and of each patch its levels and the starts that the sums left. Writes: from each patch's
// first index on, its indices, which number its vertices from 0 in the order in which the point pass places them: lines
// as pairs, triangles as triples that wind as the output primitive says, points as each vertex once. The last pass adds
// where the patch's vertices begin. Nothing else is written; a patch that the first pass found empty writes nothing.
// The first workgroup's invocations share the patches; further workgroups do nothing.

#include "definitions.glsl"

layout(local_size_x = TESS_WORKGROUP_SIZE) in;
layout(set = 0, binding = TESS_FIRST_ARGUMENT, std430) readonly buffer CountTable { uint countTable[]; };
layout(set = 0, binding = TESS_SECOND_ARGUMENT, std430) readonly buffer Output { uvec2 list; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };

const uint domain = TESS_DOMAIN;

#include "tess_pass.glsl"

uint nextVertex, nextIndex;
bool writes = true;
Words indexList;

uint patternTriangles(uint pattern) {
  uint position = TRIANGLE_COUNTS + pattern;
  return bitfieldExtract(countTable[position / WORD_SIZE], int(position % WORD_SIZE) * 8, 8);
}
uint patternCode(uint position) {
  return imageLoad(patternBytes, elementAt(position / WORD_SIZE))[position % WORD_SIZE];
}
void addIndex(uint vertex) { indexList.w[nextIndex++] = vertex; }
void writeVertex(uint vertex, vec2 coordinates) {}

#include "tessellator.glsl"

void main() {
  readViewport();
  indexList = Words(list);
  for (uint number = firstInvocation(); number < patchCount(); number += invocationStep()) {
    uvec2 start = startOfPatch(number), end = endOfPatch(number);
    nextIndex = start.y;
#ifndef WRITES_POINTS
    if (!pointMode()) {
      nextVertex = 0u;
      if (start.y != end.y)
        tessellateLevels(imageLoad(outerLevels, elementAt(number)), imageLoad(innerLevels, elementAt(number)).xy);
      continue;
    }
#endif
    for (uint vertex = 0u; vertex < end.x - start.x; ++vertex) addIndex(vertex);
  }
}
