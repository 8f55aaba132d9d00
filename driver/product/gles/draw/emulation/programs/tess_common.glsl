// What the passes of the tessellator share.

layout(std430, binding = BINDING_TESS_COUNTS) buffer TessCounts { uint tessCounts[]; };
// Those of patch i begin at the result's `lowest` + 2i: in frame memory for a direct draw, in the heap for an indirect
// one.
layout(std430, binding = BINDING_PATCH_STARTS) buffer PatchStarts { uint patchStarts[]; };

uniform uint partitioning;
uniform uint outputPrimitive;
// Among the inputs of the evaluation job. NONE where there is no such buffer.
uniform uint levelSlot, coordinateSlot, patchSlot;
// Among its outputs: the buffer in which the next stage finds the primitive of a vertex. The evaluation shader does not
// write it. A fragment shader finds the vertex's patch there. A geometry shader numbers the tessellated primitives of
// each instance from 0, and finds the number of its instance's first one in the list of them all.
uniform uint passedPatchSlot;
uniform bool feedsGeometry;

bool pointMode() { return outputPrimitive == OUTPUT_POINTS; }

// Of all instances, as feed_control found them: none when there was no memory for what they need.
uint patchCount() { return levelSlot == NONE ? 0u : tessCounts[TESS_COUNT_PATCHES]; }

uint patchStart(uint number) { return result.lowest + 2u * number; }

// Behind the two words of each patch lie two for each block of PATCHES_PER_BLOCK patches, then two for each group of
// PATCHES_PER_GROUP. The sums turn all of them from counts into starts: of a patch within its block, of a block within
// its group, and of a group within the draw.
uint blockStart(uint number) { return patchStart(tessCounts[TESS_COUNT_PATCHES]) + 2u * number; }
uint groupStart(uint number) { return blockStart(tessCounts[TESS_COUNT_BLOCKS]) + 2u * number; }

const uint STARTS_VERTICES = 0u, STARTS_INDICES = 1u;

// Once the sums have run, where the vertices or the indices of the patch begin.
uint startOfPatch(uint number, uint which) {
  return patchStarts[patchStart(number) + which] + patchStarts[blockStart(number / PATCHES_PER_BLOCK) + which] +
         patchStarts[groupStart(number / PATCHES_PER_GROUP) + which];
}

// Turns `count` pairs of counts from `first` on into the sums of the pairs before each, and gives the sums of all. A sum
// that does not fit in 32 bits becomes NONE, which is more than any heap holds.
uvec2 sumInPlace(uint first, uint count) {
  uvec2 total = uvec2(0u);
  for (uint i = 0u; i < count; ++i) {
    uint entry = first + 2u * i;
    uvec2 own = uvec2(patchStarts[entry + STARTS_VERTICES], patchStarts[entry + STARTS_INDICES]);
    patchStarts[entry + STARTS_VERTICES] = total.x;
    patchStarts[entry + STARTS_INDICES] = total.y;
    total = uvec2(saturatingAdd(total.x, own.x), saturatingAdd(total.y, own.y));
  }
  return total;
}

void setStarts(uint entry, uvec2 starts) {
  patchStarts[entry + STARTS_VERTICES] = starts.x;
  patchStarts[entry + STARTS_INDICES] = starts.y;
}
