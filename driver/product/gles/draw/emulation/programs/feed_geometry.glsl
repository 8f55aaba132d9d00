// Has the geometry jobs run once for each primitive of the source, which is a list in the heap. It is built in three
// forms. Where the compiler does not know how much each invocation emits, there are two jobs, and the first only
// counts: this pass gets it a counter of vertices for each invocation, then one of indices for each layer and
// invocation. When there is no memory for those, the source becomes empty. Where the compiler knows (STATIC_COUNTS),
// there is one job, and this pass also finds memory for what it emits and, while a query asks for that
// (COUNTS_PRIMITIVES), counts the primitives that it will make.

layout(local_size_x = 1) in;

#ifdef STATIC_COUNTS
const uint jobCount = 1u;
uniform uint staticVertices;
uniform uint staticPrimitives;

void allocateStatic() {
  uint runs = invocationCount();
  for (uint layer = 0u; layer < numLayers; ++layer) layerEnds[layer] = times(runs, layerEnds[layer]);
#ifdef COUNTS_PRIMITIVES
  atomicAdd(counter, runs * staticPrimitives);
#endif
  allocateEmitted(layerEnds[numLayers - 1u], times(runs, staticVertices));
}
#else
const uint jobCount = 2u;

bool allocateCounters() {
  uint count = times(invocationCount(), counterArrays());
  uint counters = allocate(counterWords(invocationCount()), WORD_SIZE);
  if (counters == 0u) return false;
  for (uint i = 0u; i < count; ++i) heap[counters + i] = 0u;
  setBlockAddress(BLOCK_GEOMETRY_COUNTS, heapAddress(counters));
  setBlockAddress(BLOCK_GEOMETRY_OFFSETS, heapAddress(counters));
  return true;
}
#endif

void main() {
  uint primitives = primitiveCount(source.count);
#ifdef STATIC_COUNTS
  bool fits = true;
#else
  bool fits = allocateCounters();
#endif
  for (uint i = 0u; i < jobCount; ++i) {
    if (!setGrid(i * COMPUTE_WORDS, uvec3(primitives, source.instances, fits ? 1u : 0u))) source.count = 0u;
  }
  attachPrimitiveList();
  drawBlock[BLOCK_GEOMETRY_INSTANCE_STRIDE] = instanceStride();
  drawBlock[BLOCK_GEOMETRY_WORKGROUPS] = primitives;
  drawBlock[BLOCK_GEOMETRY_WORKGROUPS + 1u] = source.instances;
  drawBlock[BLOCK_GEOMETRY_WORKGROUPS + 2u] = 1u;
  drawBlock[BLOCK_LAST_LAYER] = numLayers - 1u;
#ifdef STATIC_COUNTS
  allocateStatic();
#endif
}
