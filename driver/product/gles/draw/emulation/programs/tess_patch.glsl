// After the shared tessellator: where its vertices and indices go, and the patches that it is given.

void addIndex(uint vertex) {
  if (writes) heap[result.first + nextIndex] = vertex;
  ++nextIndex;
}

void writeVertex(uint vertex, vec2 coordinates) {
  if (pointMode()) heap[result.first + vertex] = vertex;
  if (patchSlot != NONE) heap[heapPosition(inputs[patchSlot]) + vertex] = currentPatch;
  if (passedPatchSlot != NONE)
    heap[heapPosition(outputs[passedPatchSlot]) + vertex] = feedsGeometry ? instanceFirstPrimitive : currentPatch;
  uvec2 fixedPoint = uvec2(round(coordinates * GRID));
  if (coordinateSlot != NONE) heap[heapPosition(inputs[coordinateSlot]) + vertex] = fixedPoint.y << 16 | fixedPoint.x;
}

// ---- The primitive bounding box

// Without `cullsByBox` every patch is kept: its primitives are counted or captured, or a geometry shader may move them.
uniform bool cullsByBox;
// Among the inputs of the evaluation job, the control shader's gl_BoundingBox; NONE for glPrimitiveBoundingBox's.
uniform uint boundingBoxSlot;
uniform vec4 primitiveBoundingBox[2];
// Wide lines reach this far beyond their box, in pixels of a viewport of this size.
uniform float halfLineWidth;
uniform vec2 viewportSize;

vec4 boxCorner(uint number, uint corner) {
  if (boundingBoxSlot == NONE) return primitiveBoundingBox[corner];
  uvec4 descriptor = inputs[boundingBoxSlot];
  uint box = heapPosition(descriptor) + number * bufferField(descriptor, BUFFER_STRIDE) / WORD_SIZE + 4u * corner;
  return uintBitsToFloat(uvec4(heap[box], heap[box + 1u], heap[box + 2u], heap[box + 3u]));
}

bool liesOutsideView(uint number) {
  if (!cullsByBox) return false;
  return boxMissesView(boxCorner(number, 0u), boxCorner(number, 1u), 2.0 * halfLineWidth / viewportSize);
}

void tessellate(uint number) {
  currentPatch = number;
  if (liesOutsideView(number)) return;
  uint levels = heapPosition(inputs[levelSlot]) + number * bufferField(inputs[levelSlot], BUFFER_STRIDE) / WORD_SIZE;
  vec4 outer = uintBitsToFloat(uvec4(heap[levels], heap[levels + 1u], heap[levels + 2u], heap[levels + 3u]));
  vec2 inner = uintBitsToFloat(uvec2(heap[levels + 4u], heap[levels + 5u]));
  tessellateLevels(outer, inner);
}
