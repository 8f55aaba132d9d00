// Adds to each counter the starts of its block and of its group, which makes it the position at which its invocation
// writes.

layout(local_size_x = 16) in;

void main() {
  CounterLayout levels = counterLayout();
  uint words = levels.perArray * counterArrays();
  for (uint i = gl_GlobalInvocationID.x; i < words; i += gl_WorkGroupSize.x * gl_NumWorkGroups.x) {
    uint array = i / levels.perArray, run = i % levels.perArray;
    uint block = levels.blocks + array * levels.blocksPerArray + run / SUM_BLOCK;
    uint group = levels.groups + array * levels.groupsPerArray + run / (SUM_BLOCK * SUM_BLOCK);
    heap[levels.counters + i] = saturatingAdd(heap[levels.counters + i], saturatingAdd(heap[block], heap[group]));
  }
}
