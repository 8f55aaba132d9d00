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
