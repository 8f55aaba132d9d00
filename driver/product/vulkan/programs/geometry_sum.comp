#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// GEOM_SUM_DEFAULT: the last of the counting jobs of a draw through a geometry stage that expands its primitives,
// after GEOM_BLOCK_DEFAULT.
//
// Reads: the draw's geometry_record, through it its geometry_expansion_record and the counters that it names.
// Writes: each invocation's counter of each array made where the invocation starts to write: its start within its
// block plus its block's start, and for the indices of layer k plus the totals of the layers before k, so that
// the layers' indices follow each other in one list. The block level and the totals are left as they are. Nothing
// when the record has no invocations. One workgroup, whose invocations share out the counters.

#include "definitions.glsl"

layout(local_size_x = EXPANSION_BLOCK) in;
layout(set = 0, binding = EXPANSION_GEOMETRY, std430) buffer Geometry { uint geometry[]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;

#include "geometry_expansion.glsl"

void main() {
  Expansion e = readExpansion();
  if (e.invocations == 0u) return;
  for (uint i = gl_LocalInvocationIndex; i < e.arrays * e.invocations; i += gl_WorkGroupSize.x) {
    uint array = i / e.invocations, invocation = i % e.invocations;
    uint start = e.counters.w[blockAt(e, array, invocation / EXPANSION_BLOCK)];
    // The vertices are an array of their own; the indices of every layer make one list.
    for (uint layer = 1u; array > 1u && layer < array; ++layer) start = saturatingAdd(start, e.counters.w[totalAt(e, layer)]);
    e.counters.w[i] = saturatingAdd(e.counters.w[i], start);
  }
}
