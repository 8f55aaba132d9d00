// Finds the lowest and highest index of an indirect command. The source still counts the whole element buffer. With
// COUNTS_PRIMITIVES it also adds the command's whole primitives, of all instances, to the counter, restarts cutting
// strips and fans, for a command without indices too; one that the vertex job will not shade counts none, as it draws
// none.

layout(local_size_x = 64) in;
layout(std430, binding = BINDING_COMMAND) readonly buffer Command { uint count, instances, first, baseVertex; };

#ifdef COUNTS_PRIMITIVES
// The command's range, as all invocations have found it.
shared uint groupLowest, groupHighest;

void countPrimitives(bool indexed) {
  uint vertices = shadedVertices(shadedFirst(first, baseVertex, groupLowest), count, groupLowest, groupHighest);
  if (vertices == 0u) return;
  uint total = indexed ? 0u : primitiveCount(count), end = first + count;
  for (uint start = first; indexed && start < end;) {
    uint stop = runEnd(start, end);
    total += primitiveCount(stop - start);
    start = stop + 1u;
  }
  atomicAdd(counter, total * instances);
}
#endif

void main() {
  bool indexed = source.indexSize != 0u;
  bool inBuffer = !indexed || (first <= source.count && count <= source.count - first);
#ifdef COUNTS_PRIMITIVES
  if (gl_LocalInvocationIndex == 0u) {
    groupLowest = NONE;
    groupHighest = 0u;
  }
  barrier();
#endif
  uint lowest = NONE, highest = 0u;
  for (uint i = gl_LocalInvocationIndex; indexed && inBuffer && i < count; i += gl_WorkGroupSize.x) {
    uint index = indexAt(first + i);
    if (isRestart(index)) continue;
    lowest = min(lowest, index);
    highest = max(highest, index);
  }
  if (indexed && inBuffer) {
    atomicMin(source.lowest, lowest);
    atomicMax(source.highest, highest);
  }
#ifdef COUNTS_PRIMITIVES
  atomicMin(groupLowest, lowest);
  atomicMax(groupHighest, highest);
  barrier();
  if (gl_LocalInvocationIndex == 0u && inBuffer) countPrimitives(indexed);
#endif
}
