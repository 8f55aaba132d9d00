#version 450
#extension GL_GOOGLE_include_directive : require
// Fills a buffer with a 32-bit word: vkCmdFillBuffer.
//
// Reads: the word and the count of single words after the 16-byte part (fill_arguments). Writes: the 16-byte
// elements of `blocks`, one an invocation, and the words of `tail`, from invocation 0. The workgroups are one
// invocation each, as many as the 16-byte part has elements, and one when it has none: then the store to `blocks`
// lies beyond the size of its descriptor, and the GPU drops it. Nothing outside the two descriptors is written.

#include "definitions.glsl"
#include "elements.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = FILL_BLOCKS, rgba32ui) uniform writeonly uimage2D blocks;
layout(set = 0, binding = FILL_TAIL, r32ui) uniform writeonly uimage2D tail;
layout(set = 0, binding = FILL_ARGUMENTS, std430) readonly buffer Arguments { uint arguments[]; };

void main() {
  uint data = arguments[FILL_DATA];
  uint element = gl_GlobalInvocationID.x;
  imageStore(blocks, elementAt(element), uvec4(data));
  if (element != 0u) return;
  for (uint word = 0u; word < arguments[FILL_TAIL_WORDS]; ++word) imageStore(tail, elementAt(word), uvec4(data));
}
