// Turns the counts of each patch into its first vertex and its first index, and gives the result the vertices and the
// indices of all. A sum that does not fit in 32 bits becomes NONE, which is more than any heap holds.

layout(local_size_x = 1) in;

uint saturatingAdd(uint a, uint b) {
  uint carry;
  uint sum = uaddCarry(a, b, carry);
  return carry == 0u ? sum : NONE;
}

void main() {
  uint vertices = 0u, indices = 0u;
  for (uint i = 0u; i < patchCount(); ++i) {
    uint counts = patchStart(i);
    uint ownVertices = patchStarts[counts], ownIndices = patchStarts[counts + 1u];
    patchStarts[counts] = vertices;
    patchStarts[counts + 1u] = indices;
    vertices = saturatingAdd(vertices, ownVertices);
    indices = saturatingAdd(indices, ownIndices);
  }
  result.vertices = vertices;
  result.count = pointMode() ? vertices : indices;
}
