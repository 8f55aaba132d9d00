#version 450
// Writes each texel's coordinates into a storage image.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, r32ui) uniform writeonly uimage2D image;

void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  imageStore(image, texel, uvec4(uint(texel.x) * 256u + uint(texel.y), 0u, 0u, 0u));
}
