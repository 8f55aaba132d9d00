#version 450
#extension GL_GOOGLE_include_directive : require
// Copies texel blocks between two images through their image descriptors: vkCmdCopyImage and the copies between
// buffers and images on the compute path, for formats that the attribute unit reads as raw unsigned integers.
//
// Reads: the size and both origins of image_copy_arguments, and the source's blocks. Writes: the destination's block
// at destination origin + (x, y) from invocation (x, y), for x below the width and y below the height. Invocations
// past the size write nothing. Workgroups of 8 x 8.

#include "definitions.glsl"

layout(local_size_x = IMAGE_COPY_WORKGROUP_EDGE, local_size_y = IMAGE_COPY_WORKGROUP_EDGE) in;
layout(set = 0, binding = IMAGE_COPY_SOURCE, rgba32ui) uniform readonly uimage2D source;
layout(set = 0, binding = IMAGE_COPY_DESTINATION, rgba32ui) uniform writeonly uimage2D destination;
layout(set = 0, binding = IMAGE_COPY_ARGUMENTS, std140) uniform Arguments { uvec4 arguments[IMAGE_COPY_ARGUMENT_ROWS]; };

#include "uniform_words.glsl"

void main() {
  uvec2 block = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(block, argumentPair(IMAGE_COPY_SIZE)))) return;
  ivec2 from = ivec2(argumentPair(IMAGE_COPY_SOURCE_ORIGIN) + block);
  ivec2 to = ivec2(argumentPair(IMAGE_COPY_DESTINATION_ORIGIN) + block);
  imageStore(destination, to, imageLoad(source, from));
}
