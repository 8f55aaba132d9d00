#version 450
// Reverses each workgroup's slice through workgroup memory, with a barrier between the writes and the reads.
layout(local_size_x = 32) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };
shared uint slice[32];

void main() {
  uint local = gl_LocalInvocationIndex;
  slice[local] = values[gl_GlobalInvocationID.x] + 1u;
  barrier();
  values[gl_GlobalInvocationID.x] = slice[31u - local] * 2u;
}
