// Turns the counts of the groups of patches into their starts, and gives the result the vertices and the indices of
// all. A direct draw of one block of patches has only this pass, which then sums the patches themselves.

layout(local_size_x = 1) in;

uniform bool singleBlock;

void main() {
  uint patches = patchCount();
  if (patches == 0u) {
    result.vertices = result.count = 0u;
    return;
  }
  uvec2 total;
  if (singleBlock) {
    total = sumInPlace(patchStart(0u), patches);
    setStarts(blockStart(0u), uvec2(0u));
    setStarts(groupStart(0u), uvec2(0u));
  } else {
    total = sumInPlace(groupStart(0u), tessCounts[TESS_COUNT_GROUPS]);
  }
  result.vertices = total.x;
  result.count = pointMode() ? total.x : total.y;
}
