// Finds the lowest and highest index of an indirect command. The source still counts the whole element buffer.

layout(local_size_x = 64) in;
layout(std430, binding = BINDING_COMMAND) readonly buffer Command { uint count, instances, first; };

void main() {
  if (first > source.count || count > source.count - first) return;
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
