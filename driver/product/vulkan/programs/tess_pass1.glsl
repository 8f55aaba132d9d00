// Counts what each patch becomes: TESS_PASS1_*, the first of a tessellation draw's internal jobs, after the control
// stage. Built once for each domain; the GEOMETRY forms, whose primitives a geometry stage may move, keep every patch.
//
// Reads: the count table of the device's tessellation tables (first argument); the inline record
// (tessellation_viewport_record): the output primitive, the spacing, and whether patches are dropped by their
// bounding box, with the viewport's scale and the half line width by which isolines reach beyond it; through the
// tables' attributes, the draw's counts, and of each patch its levels and its bounding box. Writes: into the patch
// sums, the vertices and the indices of each patch, in x and y (z and w 0). A patch makes nothing when an outer level
// that its domain reads is not above 0 or is NaN, or when it is dropped by its box: not in point mode, a box that
// misses the view volume, unless it reaches behind the eye, is empty or holds a NaN. Points have an index for each
// vertex. The first workgroup's invocations share the patches; further workgroups do nothing.

#include "definitions.glsl"

layout(local_size_x = TESS_WORKGROUP_SIZE) in;
layout(set = 0, binding = TESS_FIRST_ARGUMENT, std430) readonly buffer CountTable { uint countTable[]; };

const uint domain = TESS_DOMAIN;

#include "tess_pass.glsl"

uint nextVertex, nextIndex;
bool writes = false;

uint patternTriangles(uint pattern) {
  uint position = TRIANGLE_COUNTS + pattern;
  return bitfieldExtract(countTable[position / WORD_SIZE], int(position % WORD_SIZE) * 8, 8);
}
uint patternCode(uint position) { return PATTERN_END; }
void addIndex(uint vertex) { ++nextIndex; }
void writeVertex(uint vertex, vec2 coordinates) {}

#include "tessellator.glsl"

bool droppedByBox(uint number) {
#ifdef KEEPS_EVERY_PATCH
  return false;
#else
  if (argument(TESS_CULLS_BY_BOX) == 0u || pointMode()) return false;
  vec2 scale = abs(uintBitsToFloat(uvec2(argument(TESS_SCALE), argument(TESS_SCALE + 1u))));
  float halfLineWidth = uintBitsToFloat(argument(TESS_HALF_LINE_WIDTH));
  return boxMissesView(imageLoad(boxLowest, elementAt(number)), imageLoad(boxHighest, elementAt(number)),
                       vec2(halfLineWidth) / scale);
#endif
}

void main() {
  readViewport();
  for (uint number = firstInvocation(); number < patchCount(); number += invocationStep()) {
    nextVertex = nextIndex = 0u;
    if (!droppedByBox(number))
      tessellateLevels(imageLoad(outerLevels, elementAt(number)), imageLoad(innerLevels, elementAt(number)).xy);
    imageStore(patchSums, elementAt(number), uvec4(nextVertex, pointMode() ? nextVertex : nextIndex, 0u, 0u));
  }
}
