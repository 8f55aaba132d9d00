// What the passes around a geometry job share.

// Where each layer's indices end. With static counts it first holds the ends of one invocation's.
layout(std430, binding = BINDING_LAYERS) buffer Layers { uint layerEnds[]; };

uniform uint invocations;
uniform uint numLayers;

// Of all primitives and instances of the source.
uint invocationCount() { return times(times(primitiveCount(source.count), source.instances), invocations); }

// Finds memory for what the geometry job emits, and makes that the result. Without it the job is cancelled and the
// result stays empty.
void allocateEmitted(uint indices, uint vertices) {
  uint list = allocate(indices, WORD_SIZE);
  if (list == 0u || !allocateOutputs(perVertexOutputs, vertices)) {
    cancelJob(0u);
    return;
  }
  setBlockAddress(BLOCK_GEOMETRY_INDICES, heapAddress(list));
  result.first = list;
  result.count = indices;
  result.vertices = vertices;
}
