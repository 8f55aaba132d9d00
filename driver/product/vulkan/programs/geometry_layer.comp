#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// GEOM_LAYER_DEFAULT: the first of the counting jobs of a draw through a geometry stage that expands its primitives,
// after the stage's counting entry has written how many vertices and how many indices of each layer each of its
// invocations emits.
//
// Reads: the draw's geometry_record, through it its geometry_expansion_record and the counters that it names.
// Writes: each array's counters turned, within each block of EXPANSION_BLOCK invocations, into the sum of the
// counters before them in the block, and the block's sum into the block level. Nothing when the record has no
// invocations. One workgroup, whose invocations share out the blocks.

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
  for (uint i = gl_LocalInvocationIndex; i < e.arrays * e.blocks; i += gl_WorkGroupSize.x) {
    uint array = i / e.blocks, block = i % e.blocks, first = block * EXPANSION_BLOCK;
    uint count = min(EXPANSION_BLOCK, e.invocations - first);
    e.counters.w[blockAt(e, array, block)] = exclusiveScan(e.counters, counterAt(e, array, first), count);
  }
}
