// Counts what the patches of the source become, finds memory for that, and sizes the evaluation job. The result is the
// list of primitives, still to be written; its `lowest` tells where in the heap each patch has its first vertex and index.

layout(local_size_x = 1) in;

bool allocateInput(uint slot) {
  if (slot == NONE) return true;
  uint position = allocate(nextVertex, bufferField(inputs[slot], BUFFER_STRIDE));
  inputs[slot] = inHeap(inputs[slot], position, nextVertex);
  return position != 0u;
}

void main() {
  uint patches = levelSlot == NONE ? 0u : primitiveCount(source.count) * source.instances;
  uint starts = allocate(patches, 2u * WORD_SIZE);
  nextVertex = nextIndex = 0u;
  writes = false;
  // Stopping early still asks for more than the heap has, but keeps the sums from wrapping around.
  for (uint i = 0u; starts != 0u && i < patches && max(nextVertex, nextIndex) < heap[HEAP_SIZE]; ++i) {
    heap[starts + 2u * i] = nextVertex;
    heap[starts + 2u * i + 1u] = nextIndex;
    tessellate(i);
  }

  uint count = pointMode() ? nextVertex : nextIndex;
  uint list = allocate(count, WORD_SIZE);
  uint outputSlots = perVertexOutputs | (passedPatchSlot == NONE ? 0u : 1u << passedPatchSlot);
  bool fits = list != 0u && allocateInput(coordinateSlot) && allocateInput(patchSlot) && allocateOutputs(outputSlots, nextVertex);
  if (!setGrid(0u, uvec3(1u, nextVertex, fits ? 1u : 0u))) return;
  result.first = list;
  result.count = count;
  result.vertices = nextVertex;
  result.lowest = starts;
}
