// What the tessellation passes share: the draw's work area, read and written through the attributes of the device's
// tessellation tables (elements are patches, blocks, groups, vertices or indices), the inline record
// (tessellation_viewport_record), and the sums that give where each patch's vertices and indices begin. A program
// calls readViewport() first.

layout(set = 0, binding = TESS_VIEWPORT, std140) uniform Arguments { uvec4 arguments[TESS_VIEWPORT_ROWS]; };

layout(set = 0, binding = TESS_PATTERN_BYTES, rgba8ui) uniform readonly uimage2D patternBytes;
layout(set = 0, binding = TESS_OUTER_LEVELS, rgba32f) uniform readonly image2D outerLevels;
layout(set = 0, binding = TESS_INNER_LEVELS, rg32f) uniform readonly image2D innerLevels;
layout(set = 0, binding = TESS_BOX_LOWEST, rgba32f) uniform readonly image2D boxLowest;
layout(set = 0, binding = TESS_BOX_HIGHEST, rgba32f) uniform readonly image2D boxHighest;
layout(set = 0, binding = TESS_COUNTS, rg32ui) uniform readonly uimage2D counts;
layout(set = 0, binding = TESS_PATCH_SUMS, rgba32ui) uniform uimage2D patchSums;
layout(set = 0, binding = TESS_BLOCK_SUMS, rgba32ui) uniform uimage2D blockSums;
layout(set = 0, binding = TESS_GROUP_SUMS, rgba32ui) uniform uimage2D groupSums;
layout(set = 0, binding = TESS_TOTALS, rgba32ui) uniform uimage2D totals;
layout(set = 0, binding = TESS_INDICES, r32ui) uniform uimage2D indices;
layout(set = 0, binding = TESS_COORDINATES, r32ui) uniform writeonly uimage2D coordinates;
layout(set = 0, binding = TESS_PRIMITIVES, r32ui) uniform writeonly uimage2D primitives;

#include "elements.glsl"
#include "uniform_words.glsl"

const uint NONE = 0xFFFFFFFFu;
const uint WORD_SIZE = 4u;

uint outputPrimitive, partitioning;

void readViewport() {
  outputPrimitive = argument(TESS_OUTPUT_PRIMITIVE);
  partitioning = argument(TESS_PARTITIONING);
}

bool pointMode() { return outputPrimitive == OUTPUT_POINTS; }

// The patches of every instance; none when the job has no counts.
uint patchCount() { return imageLoad(counts, elementAt(0u)).x; }
uint blockCount() { return (patchCount() + PATCHES_PER_BLOCK - 1u) / PATCHES_PER_BLOCK; }
uint groupCount() { return (blockCount() + BLOCKS_PER_GROUP - 1u) / BLOCKS_PER_GROUP; }

// The sum, or NONE when it does not fit.
uint saturatingAdd(uint a, uint b) {
  uint carry, sum = uaddCarry(a, b, carry);
  return carry == 0u ? sum : NONE;
}

// The invocations of the job's first workgroup share the elements: the first that an invocation takes, beyond all of
// them in the workgroups after the first, which have nothing to do, and the step to its next.
uint firstInvocation() { return gl_WorkGroupID.x == 0u ? gl_LocalInvocationIndex : NONE; }
uint invocationStep() { return gl_WorkGroupSize.x; }

// ---- Sums

// Once the sums have run: where the vertices (x) and the indices (y) of a patch begin.
uvec2 startOfPatch(uint number) {
  uvec2 inPatch = imageLoad(patchSums, elementAt(number)).xy;
  uvec2 inBlock = imageLoad(blockSums, elementAt(number / PATCHES_PER_BLOCK)).xy;
  uvec2 inGroup = imageLoad(groupSums, elementAt(number / (PATCHES_PER_BLOCK * BLOCKS_PER_GROUP))).xy;
  return uvec2(saturatingAdd(saturatingAdd(inPatch.x, inBlock.x), inGroup.x),
               saturatingAdd(saturatingAdd(inPatch.y, inBlock.y), inGroup.y));
}

// Where the next patch begins: the draw's totals after the last.
uvec2 endOfPatch(uint number) {
  return number + 1u < patchCount() ? startOfPatch(number + 1u) : imageLoad(totals, elementAt(0u)).xy;
}

// The last patch whose vertices (which = 0) or indices (which = 1) begin at or before `element`: the patch that holds
// it, since an empty patch begins where the next does.
uint patchHolding(uint element, uint which) {
  uint low = 0u, high = patchCount();
  while (high - low > 1u) {
    uint middle = low + (high - low) / 2u;
    if (startOfPatch(middle)[which] <= element) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}
