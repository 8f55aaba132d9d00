#version 450
// Each invocation scales its element and adds its index, from one buffer to another.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer In { uint a[]; };
layout(set = 0, binding = 1) writeonly buffer Out { uint b[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  b[i] = a[i] * 3u + i;
}
