#version 450
#extension GL_GOOGLE_include_directive : require
// Copies texel blocks between two images through linear attribute buffers over their memory: vkCmdCopyImage and the
// copies between buffers and images on the compute path, for block-compressed and packed YCbCr formats, whose blocks
// the attribute unit reads only as raw elements. One program serves every pair of interleaves.
//
// Reads: image_copy_arguments, and the source's elements. Writes: the destination's element of block destination
// origin + (x, y) from invocation (x, y), for x below the width and y below the height; invocations past the size
// write nothing. A side's element n lies at n x its stride from its buffer's start: block (x, y) of a side whose rows
// hold r elements is element y r + x, or, interleaved in tiles of 2^t x 2^t, element (y >> t) r + (x >> t) 2^2t + its
// place within the tile, whose bits alternate those of x ^ y and of y. Workgroups of 8 x 8.

#include "definitions.glsl"
#include "elements.glsl"

layout(local_size_x = IMAGE_COPY_WORKGROUP_EDGE, local_size_y = IMAGE_COPY_WORKGROUP_EDGE) in;
layout(set = 0, binding = IMAGE_COPY_SOURCE, rgba32ui) uniform readonly uimage2D source;
layout(set = 0, binding = IMAGE_COPY_DESTINATION, rgba32ui) uniform writeonly uimage2D destination;
layout(set = 0, binding = IMAGE_COPY_ARGUMENTS, std140) uniform Arguments { uvec4 arguments[IMAGE_COPY_ARGUMENT_ROWS]; };

#include "uniform_words.glsl"

// The bits of `value` below bit `bits`, each moved to twice its place.
uint spread(uint value, uint bits) {
  uint spread = 0u;
  for (uint bit = 0u; bit < bits; ++bit) spread |= ((value >> bit) & 1u) << (2u * bit);
  return spread;
}

uint elementOf(uvec2 block, uint rowElements, uint interleave) {
  if (interleave == 0u) return block.y * rowElements + block.x;
  uint inside = (1u << interleave) - 1u;
  uint place = spread((block.x ^ block.y) & inside, interleave) | spread(block.y & inside, interleave) << 1u;
  return (block.y >> interleave) * rowElements + ((block.x >> interleave) << (2u * interleave)) + place;
}

void main() {
  uvec2 block = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(block, argumentPair(IMAGE_COPY_SIZE)))) return;
  uint from = elementOf(argumentPair(IMAGE_COPY_SOURCE_ORIGIN) + block, argument(IMAGE_COPY_SOURCE_ROW_ELEMENTS),
                        argument(IMAGE_COPY_SOURCE_INTERLEAVE));
  uint to = elementOf(argumentPair(IMAGE_COPY_DESTINATION_ORIGIN) + block,
                      argument(IMAGE_COPY_DESTINATION_ROW_ELEMENTS), argument(IMAGE_COPY_DESTINATION_INTERLEAVE));
  imageStore(destination, elementAt(to), imageLoad(source, elementAt(from)));
}
