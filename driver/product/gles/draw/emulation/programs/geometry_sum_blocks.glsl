// Turns the counters of each block of invocations into starts within the block, and gives the block their sums.

layout(local_size_x = 16) in;

void main() {
  CounterLayout levels = counterLayout();
  sumRuns(levels.counters, levels.perArray, levels.blocks, levels.blocksPerArray, gl_GlobalInvocationID.x,
          gl_WorkGroupSize.x * gl_NumWorkGroups.x);
}
