// Turns counts into starts, one level of the sums of a tessellation draw: TESS_PASS2_PATCH_DEFAULT sums the patches of
// each block, TESS_PASS2_BLOCK_DEFAULT the blocks of each group, TESS_PASS2_SUM_DEFAULT the groups, in the order of the
// chain, after the first pass.
//
// Reads: through the tables' attributes, the draw's counts and the sums of the level below, as the first pass or the
// job before left them. Its argument, the tessellation record, is not read. Writes: each entry of its level becomes the
// sum of the entries before it within the next larger (the vertices in x, the indices in y), and the next larger
// level's entry gets the sum of them all; the last job gives the draw's totals. A sum that does not fit in 32 bits is
// all ones, more than any memory holds. The first workgroup's invocations share the blocks or groups; further
// workgroups do nothing; the last job runs in one invocation.

#include "definitions.glsl"

layout(local_size_x = TESS_WORKGROUP_SIZE) in;

#include "tess_pass.glsl"

// Turns `count` entries of `level` from `first` on into their starts, and gives their sum.
uvec2 sumInPlace(uint level, uint first, uint count) {
  uvec2 total = uvec2(0u);
  for (uint i = first; i < first + count; ++i) {
    ivec2 entry = elementAt(i);
    uvec2 own = level == 0u ? imageLoad(patchSums, entry).xy : imageLoad(blockSums, entry).xy;
    uvec4 start = uvec4(total, 0u, 0u);
    if (level == 0u) {
      imageStore(patchSums, entry, start);
    } else {
      imageStore(blockSums, entry, start);
    }
    total = uvec2(saturatingAdd(total.x, own.x), saturatingAdd(total.y, own.y));
  }
  return total;
}

void main() {
  readViewport();
#if TESS_SUM_LEVEL == 2
  if (gl_GlobalInvocationID.x != 0u) return;
  uvec2 total = uvec2(0u);
  for (uint group = 0u; group < groupCount(); ++group) {
    uvec2 own = imageLoad(groupSums, elementAt(group)).xy;
    imageStore(groupSums, elementAt(group), uvec4(total, 0u, 0u));
    total = uvec2(saturatingAdd(total.x, own.x), saturatingAdd(total.y, own.y));
  }
  imageStore(totals, elementAt(0u), uvec4(total, 0u, 0u));
#else
  const uint level = TESS_SUM_LEVEL, size = level == 0u ? PATCHES_PER_BLOCK : BLOCKS_PER_GROUP;
  uint entries = level == 0u ? patchCount() : blockCount(), parts = level == 0u ? blockCount() : groupCount();
  for (uint part = firstInvocation(); part < parts; part += invocationStep()) {
    uint first = part * size;
    uvec2 total = sumInPlace(level, first, min(size, entries - first));
    if (level == 0u) {
      imageStore(blockSums, elementAt(part), uvec4(total, 0u, 0u));
    } else {
      imageStore(groupSums, elementAt(part), uvec4(total, 0u, 0u));
    }
  }
#endif
}
