// Turns the sums of the blocks of each group into starts within the group, and gives the group their sums.

layout(local_size_x = 16) in;

void main() {
  CounterLayout levels = counterLayout();
  sumRuns(levels.blocks, levels.blocksPerArray, levels.groups, levels.groupsPerArray, gl_GlobalInvocationID.x,
          gl_WorkGroupSize.x * gl_NumWorkGroups.x);
}
