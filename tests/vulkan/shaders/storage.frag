#version 450
// Stores each covered pixel's coordinates into a storage image, and writes orange.
layout(set = 0, binding = 0, r32ui) uniform writeonly uimage2D image;
layout(location = 0) out vec4 colour;

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  imageStore(image, pixel, uvec4(uint(pixel.x) * 256u + uint(pixel.y) + 1u, 0u, 0u, 0u));
  colour = vec4(1.0, 128.0 / 255.0, 0.0, 1.0);
}
