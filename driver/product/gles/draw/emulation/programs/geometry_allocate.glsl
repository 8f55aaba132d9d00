// Finds memory for what the geometry job emits from the source, and makes that the result. Either the counters of the
// counting job become the positions at which each invocation writes, or all invocations are known to emit alike.

layout(local_size_x = 1) in;
// Where each layer's indices end. With static counts it comes with the values for one invocation.
layout(std430, binding = BINDING_LAYERS) buffer Layers { uint layerEnds[]; };

uniform uint invocations;
uniform uint numLayers;
uniform bool hasStaticCounts;
uniform uint staticVertices;
uniform uint staticPrimitives;

// Replaces each counter by the sum of `total` and those before it, and gives the sum of all.
uint accumulate(uint counters, uint count, uint total) {
  for (uint i = 0u; i < count; ++i) {
    uint own = heap[counters + i];
    heap[counters + i] = total;
    total = total + own < total ? NONE : total + own;
  }
  return total;
}

void main() {
  uint runs = times(primitiveCount(source.count) * source.instances, invocations);
  uint counters = (drawBlock[BLOCK_GEOMETRY_COUNTS] - heap[HEAP_ADDRESS]) / WORD_SIZE;
  uint vertices = hasStaticCounts ? times(runs, staticVertices) : accumulate(counters, runs, 0u);
  uint count = 0u;
  for (uint layer = 0u; layer < numLayers; ++layer) {
    count = hasStaticCounts ? times(runs, layerEnds[layer]) : accumulate(counters + (layer + 1u) * runs, runs, count);
    layerEnds[layer] = count;
  }
  if (hasStaticCounts) atomicAdd(counter, runs * staticPrimitives);

  uint list = allocate(count, WORD_SIZE);
  if (list == 0u || !allocateOutputs(perVertexOutputs, vertices)) {
    cancelJob(0u);
    return;
  }
  setBlockAddress(BLOCK_GEOMETRY_INDICES, heapAddress(list));
  result.first = list;
  result.count = count;
  result.vertices = vertices;
}
