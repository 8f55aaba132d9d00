// Places the vertices of each patch in the domain: TESS_PASS3_POINT_*, after the index pass. Built for each domain.
//
// Reads: the inline record (tessellation_viewport_record): the output primitive and the spacing; through the tables'
// attributes, the draw's counts, and of each patch its levels and the starts that the sums left. Writes: from each
// patch's first vertex on, the coordinates of its vertices in the domain, each as two 16-bit fractions of 2^15 (u low,
// v high), which the evaluation stage reads. Nothing else is written; a patch that the first pass found empty writes
// nothing. The first workgroup's invocations share the patches; further workgroups do nothing.

#include "definitions.glsl"

layout(local_size_x = TESS_WORKGROUP_SIZE) in;

const uint domain = TESS_DOMAIN;

#include "tess_pass.glsl"

uint nextVertex, nextIndex;
bool writes = true;

// Triangles are the index pass's, and are not walked here.
uint patternTriangles(uint pattern) { return 0u; }
uint patternCode(uint position) { return PATTERN_END; }
void addIndex(uint vertex) { ++nextIndex; }

#include "tessellator.glsl"

void writeVertex(uint vertex, vec2 place) {
  uvec2 fixedPoint = uvec2(round(place * GRID));
  imageStore(coordinates, elementAt(vertex), uvec4(fixedPoint.y << 16 | fixedPoint.x));
}

void main() {
  readViewport();
  for (uint number = firstInvocation(); number < patchCount(); number += invocationStep()) {
    uvec2 start = startOfPatch(number), end = endOfPatch(number);
    if (start.x == end.x) continue;
    nextVertex = start.x;
    nextIndex = 0u;
    tessellateLevels(imageLoad(outerLevels, elementAt(number)), imageLoad(innerLevels, elementAt(number)).xy);
  }
}
