// Counts the vertices and the indices of each patch of the source, into the two words of the patch that feed_control
// found.

layout(local_size_x = 16) in;

void main() {
  writes = false;
  for (uint i = gl_GlobalInvocationID.x; i < patchCount(); i += gl_WorkGroupSize.x * gl_NumWorkGroups.x) {
    nextVertex = nextIndex = 0u;
    tessellate(i);
    setStarts(patchStart(i), uvec2(nextVertex, nextIndex));
  }
}
