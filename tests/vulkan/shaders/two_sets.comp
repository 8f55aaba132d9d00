#version 450
// Reads from a buffer of one set and writes to buffers of two others, each at its own place.
layout(local_size_x = 16) in;
layout(set = 0, binding = 0) readonly buffer In { uint a[]; };
layout(set = 1, binding = 0) writeonly buffer Low { uint low[]; };
layout(set = 2, binding = 0) writeonly buffer High { uint high[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  low[i] = a[i] & 0xffffu;
  high[i] = a[i] >> 16u;
}
