// Turns the counts of the patches of each block into their starts within it, and gives the block their sums.

layout(local_size_x = 16) in;

void main() {
  uint patches = patchCount();
  uint blocks = patches == 0u ? 0u : tessCounts[TESS_COUNT_BLOCKS];
  for (uint i = gl_GlobalInvocationID.x; i < blocks; i += gl_WorkGroupSize.x * gl_NumWorkGroups.x) {
    uint first = i * PATCHES_PER_BLOCK;
    setStarts(blockStart(i), sumInPlace(patchStart(first), min(PATCHES_PER_BLOCK, patches - first)));
  }
}
