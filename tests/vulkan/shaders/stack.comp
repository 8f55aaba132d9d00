#version 450
// Keeps an array that its invocations index at run time, so that it lives in each thread's stack.
layout(local_size_x = 16) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  uint table[48];
  for (uint k = 0u; k < 48u; ++k) table[k] = k * k + i;
  values[i] = table[values[i] % 48u] + table[(values[i] + 7u) % 48u];
}
