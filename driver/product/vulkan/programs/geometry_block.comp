#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// GEOM_BLOCK_DEFAULT: the second of the counting jobs of a draw through a geometry stage that expands its
// primitives, after GEOM_LAYER_DEFAULT.
//
// Reads: the draw's geometry_record, through it its geometry_expansion_record and the block level of the counters
// that it names. Writes: each array's block sums turned into the sum of the blocks before them, and the array's
// total behind the block level. A total that does not fit in 32 bits is all ones. Nothing when the record has no
// invocations. One workgroup, whose invocations share out the arrays.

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
  for (uint array = gl_LocalInvocationIndex; array < e.arrays; array += gl_WorkGroupSize.x)
    e.counters.w[totalAt(e, array)] = exclusiveScan(e.counters, blockAt(e, array, 0u), e.blocks);
}
