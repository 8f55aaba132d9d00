// What the passes of the tessellator share.

layout(std430, binding = BINDING_TESS_COUNTS) buffer TessCounts { uint tessCounts[]; };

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

// Of all instances, as feed_control found them. The result's `lowest` is where the two words of each patch lie in the
// heap, or 0 when there was no memory for them.
uint patchCount() { return levelSlot == NONE || result.lowest == 0u ? 0u : tessCounts[TESS_COUNT_PATCHES]; }
