#version 450
#extension GL_GOOGLE_include_directive : require
// Copies bytes between buffers: vkCmdCopyBuffer, and vkCmdUpdateBuffer from a copy in the command buffer.
//
// Reads: the element size, the count of elements and of the single bytes after them (copy_arguments), the source's
// elements and bytes. Writes: element n of the destination from invocation n, and the bytes after the last element
// from invocation 0. The element format of the descriptors gives the elements their size; the program moves their
// unsigned components as they are. Invocations past the last element write nothing.

#include "definitions.glsl"
#include "elements.glsl"

layout(local_size_x = COPY_WORKGROUP_SIZE) in;
layout(set = 0, binding = COPY_SOURCE_ELEMENTS, rgba32ui) uniform readonly uimage2D sourceElements;
layout(set = 0, binding = COPY_DESTINATION_ELEMENTS, rgba32ui) uniform writeonly uimage2D destinationElements;
layout(set = 0, binding = COPY_SOURCE_BYTES, r8ui) uniform readonly uimage2D sourceBytes;
layout(set = 0, binding = COPY_DESTINATION_BYTES, r8ui) uniform writeonly uimage2D destinationBytes;
layout(set = 0, binding = COPY_ARGUMENTS, std430) readonly buffer Arguments { uint arguments[]; };

void main() {
  uint elements = arguments[COPY_ELEMENTS];
  uint element = gl_GlobalInvocationID.x;
  if (element < elements)
    imageStore(destinationElements, elementAt(element), imageLoad(sourceElements, elementAt(element)));
  if (element != 0u) return;
  uint first = elements * arguments[COPY_ELEMENT_SIZE];
  for (uint byte = first; byte < first + arguments[COPY_TAIL_BYTES]; ++byte)
    imageStore(destinationBytes, elementAt(byte), imageLoad(sourceBytes, elementAt(byte)));
}
