// Writes the coordinates and the primitives for which tess_allocate has found memory.

layout(local_size_x = 16) in;

// The number of the first primitive that the instance of the patch makes. Points have no indices of their own.
uint firstPrimitiveOfInstance(uint number, uint perInstance) {
  uint start = patchStart(number - number % perInstance);
  return pointMode() ? patchStarts[start] : patchStarts[start + 1u] / (domain == DOMAIN_ISOLINES ? 2u : 3u);
}

void main() {
  uint perInstance = primitiveCount(source.count);
  uint patches = result.count == 0u ? 0u : patchCount();
  writes = true;
  for (uint i = gl_GlobalInvocationID.x; i < patches; i += gl_WorkGroupSize.x * TESS_WORKGROUPS) {
    nextVertex = patchStarts[patchStart(i)];
    nextIndex = patchStarts[patchStart(i) + 1u];
    instanceFirstPrimitive = firstPrimitiveOfInstance(i, perInstance);
    tessellate(i);
  }
}
