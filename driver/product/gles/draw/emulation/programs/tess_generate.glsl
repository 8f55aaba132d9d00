// Writes the coordinates and the primitives for which tess_allocate has found memory.

layout(local_size_x = 16) in;

// The number of the first primitive that the instance of the patch makes. Points have no indices of their own.
uint firstPrimitiveOfInstance(uint number, uint perInstance) {
  uint first = number - number % perInstance;
  return pointMode() ? startOfPatch(first, STARTS_VERTICES)
                     : startOfPatch(first, STARTS_INDICES) / (domain == DOMAIN_ISOLINES ? 2u : 3u);
}

void main() {
  uint perInstance = primitiveCount(source.count);
  uint patches = result.count == 0u ? 0u : patchCount();
  writes = true;
  for (uint i = gl_GlobalInvocationID.x; i < patches; i += gl_WorkGroupSize.x * gl_NumWorkGroups.x) {
    nextVertex = startOfPatch(i, STARTS_VERTICES);
    nextIndex = startOfPatch(i, STARTS_INDICES);
    instanceFirstPrimitive = firstPrimitiveOfInstance(i, perInstance);
    tessellate(i);
  }
}
