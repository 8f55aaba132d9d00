// Finds memory for what tess_sum has counted, and sizes the evaluation job. The result is the list of primitives, still
// to be written; when there is no memory for them it becomes empty.

layout(local_size_x = 1) in;

bool allocateInput(uint slot, uint count) {
  if (slot == NONE) return true;
  uint position = allocate(count, bufferField(inputs[slot], BUFFER_STRIDE));
  inputs[slot] = inHeap(inputs[slot], position, count);
  return position != 0u;
}

void main() {
  uint vertices = result.vertices;
  uint list = allocate(result.count, WORD_SIZE);
  uint outputSlots = perVertexOutputs | (passedPatchSlot == NONE ? 0u : 1u << passedPatchSlot);
  bool fits = list != 0u && allocateInput(coordinateSlot, vertices) && allocateInput(patchSlot, vertices) &&
              allocateOutputs(outputSlots, vertices);
  if (!setGrid(0u, uvec3(1u, vertices, fits ? 1u : 0u))) {
    result.count = 0u;
    return;
  }
  result.first = list;
}
