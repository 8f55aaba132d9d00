// Turns the sums of the blocks of each group into their starts within it, and gives the group their sums.

layout(local_size_x = 16) in;

const uint BLOCKS_PER_GROUP = PATCHES_PER_GROUP / PATCHES_PER_BLOCK;

void main() {
  uint blocks = patchCount() == 0u ? 0u : tessCounts[TESS_COUNT_BLOCKS];
  uint groups = patchCount() == 0u ? 0u : tessCounts[TESS_COUNT_GROUPS];
  for (uint i = gl_GlobalInvocationID.x; i < groups; i += gl_WorkGroupSize.x * gl_NumWorkGroups.x) {
    uint first = i * BLOCKS_PER_GROUP;
    setStarts(groupStart(i), sumInPlace(blockStart(first), min(BLOCKS_PER_GROUP, blocks - first)));
  }
}
