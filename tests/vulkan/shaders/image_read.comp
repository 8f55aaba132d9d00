#version 450
// Copies a storage image into a buffer, row by row, transposed.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, r32ui) uniform readonly uimage2D image;
layout(set = 0, binding = 1) writeonly buffer Out { uint values[]; };

void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  values[texel.x * 16 + texel.y] = imageLoad(image, texel).x + 7u;
}
