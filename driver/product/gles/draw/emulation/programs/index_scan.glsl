// Finds the lowest and highest index of an indirect command. The source still counts the whole element buffer. With
// COUNTS_PRIMITIVES it also adds the command's whole primitives, of all instances, to the counter, restarts cutting
// strips and fans; a command without indices then scans nothing.

layout(local_size_x = 64) in;
layout(std430, binding = BINDING_COMMAND) readonly buffer Command { uint count, instances, first; };

#ifdef COUNTS_PRIMITIVES
void countPrimitives(bool indexed) {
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
  if (indexed && (first > source.count || count > source.count - first)) return;
#ifdef COUNTS_PRIMITIVES
  if (gl_LocalInvocationIndex == 0u) countPrimitives(indexed);
#endif
  if (!indexed) return;
  uint lowest = NONE, highest = 0u;
  for (uint i = gl_LocalInvocationIndex; i < count; i += gl_WorkGroupSize.x) {
    uint index = indexAt(first + i);
    if (isRestart(index)) continue;
    lowest = min(lowest, index);
    highest = max(highest, index);
  }
  atomicMin(source.lowest, lowest);
  atomicMax(source.highest, highest);
}
