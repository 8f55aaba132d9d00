// Has the tessellation control job run once for each patch of the source, which is a list in the heap, finds two words
// for each patch at the result's `lowest`, and gives the passes after it the count of patches. When there is no memory
// for those, the source becomes empty, and so do the counts.

layout(local_size_x = 1) in;

uniform uint outputVertices;
uniform uint perPatchOutputs;  // Like perVertexOutputs.
// How many patches the frame memory at the patch starts has room for; NONE when they are to go in the heap.
uniform uint framePatches;

// With the words of their blocks and groups behind them.
uint findPatchStarts(uint total) {
  if (framePatches == NONE)
    return allocate(saturatingAdd(total, blocksOf(total, PATCHES_PER_BLOCK) + blocksOf(total, PATCHES_PER_GROUP)),
                    2u * WORD_SIZE);
  return total <= framePatches ? 0u : NONE;
}

void main() {
  uint patches = primitiveCount(source.count), total = times(patches, source.instances);
  result.lowest = findPatchStarts(total);
  bool fits = result.lowest != (framePatches == NONE ? 0u : NONE) && allocateOutputs(perVertexOutputs, times(total, outputVertices)) &&
              allocateOutputs(perPatchOutputs, total);
  if (!setGrid(0u, uvec3(patches, source.instances, fits ? 1u : 0u))) source.count = 0u;
  uint counted = source.count == 0u ? 0u : total;
  tessCounts[TESS_COUNT_PATCHES] = counted;
  tessCounts[TESS_COUNT_BLOCKS] = blocksOf(counted, PATCHES_PER_BLOCK);
  tessCounts[TESS_COUNT_GROUPS] = blocksOf(counted, PATCHES_PER_GROUP);
  attachPrimitiveList();
  drawBlock[BLOCK_CONTROL_INSTANCE_STRIDE] = instanceStride();
  drawBlock[BLOCK_PATCHES_PER_INSTANCE] = patches;
  drawBlock[BLOCK_CONTROL_WORKGROUPS] = source.instances;
  drawBlock[BLOCK_CONTROL_WORKGROUPS + 1u] = 1u;
}
