// Has the geometry jobs run once for each primitive of the source, which is a list in the heap. With two jobs the first
// only counts: for that it gets a counter of vertices for each invocation, and then one of indices for each layer and
// invocation. When there is no memory for those, the source becomes empty. With one job all invocations are known to
// emit alike, and this pass also finds memory for what they emit.

layout(local_size_x = 1) in;

uniform uint jobCount;
uniform bool hasStaticCounts;
uniform uint staticVertices;
uniform uint staticPrimitives;

bool allocateCounters() {
  uint count = times(invocationCount(), 1u + numLayers);
  uint counters = allocate(count, WORD_SIZE);
  if (counters == 0u) return false;
  for (uint i = 0u; i < count; ++i) heap[counters + i] = 0u;
  setBlockAddress(BLOCK_GEOMETRY_COUNTS, heapAddress(counters));
  setBlockAddress(BLOCK_GEOMETRY_OFFSETS, heapAddress(counters));
  return true;
}

void allocateStatic() {
  uint runs = invocationCount();
  for (uint layer = 0u; layer < numLayers; ++layer) layerEnds[layer] = times(runs, layerEnds[layer]);
  atomicAdd(counter, runs * staticPrimitives);
  allocateEmitted(layerEnds[numLayers - 1u], times(runs, staticVertices));
}

void main() {
  uint primitives = primitiveCount(source.count);
  bool fits = jobCount == 1u || allocateCounters();
  for (uint i = 0u; i < jobCount; ++i) {
    if (!setGrid(i * COMPUTE_WORDS, uvec3(primitives, source.instances, fits ? 1u : 0u))) source.count = 0u;
  }
  attachPrimitiveList();
  drawBlock[BLOCK_GEOMETRY_INSTANCE_STRIDE] = instanceStride();
  drawBlock[BLOCK_GEOMETRY_WORKGROUPS] = primitives;
  drawBlock[BLOCK_GEOMETRY_WORKGROUPS + 1u] = source.instances;
  drawBlock[BLOCK_GEOMETRY_WORKGROUPS + 2u] = 1u;
  drawBlock[BLOCK_LAST_LAYER] = numLayers - 1u;
  if (hasStaticCounts) allocateStatic();
}
