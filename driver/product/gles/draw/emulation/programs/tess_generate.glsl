// Writes the coordinates and the primitives for which tess_allocate has found memory.

layout(local_size_x = 16) in;

void main() {
  uint patches = result.count == 0u ? 0u : primitiveCount(source.count) * source.instances;
  writes = true;
  for (uint i = gl_GlobalInvocationID.x; i < patches; i += gl_WorkGroupSize.x * TESS_WORKGROUPS) {
    nextVertex = heap[result.lowest + 2u * i];
    nextIndex = heap[result.lowest + 2u * i + 1u];
    tessellate(i);
  }
}
