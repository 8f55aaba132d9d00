#version 450
#extension GL_GOOGLE_include_directive : require
// Starts a view's frame before its draws, each time the chain runs: BEGIN_SUBPASS_DEFAULT, the per-view start job of
// a subpass.
//
// Reads: the tiler heap's memory and size at the start of the view's local frame block (tiler_heap_request), whose
// address the kernel has written before the chain runs. Writes: the view's tiler heap record, whose whole memory is
// free again, and the primitive lists of its tiler context, which become empty, so that a command buffer submitted
// again bins its draws afresh. The rest of the tiler context and the local block are left as they are. One
// invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = BEGIN_LOCAL_BLOCK, std430) readonly buffer LocalBlock { uint request[]; };
layout(set = 0, binding = BEGIN_TILER_CONTEXT, std430) buffer TilerContext { uint tiler[]; };
layout(set = 0, binding = BEGIN_TILER_HEAP, std430) writeonly buffer TilerHeap { uint heap[]; };

#include "addresses.glsl"

void main() {
  uvec2 memory = uvec2(request[HEAP_REQUEST_MEMORY], request[HEAP_REQUEST_MEMORY + 1u]);
  uint bytes = request[HEAP_REQUEST_BYTES];
  uvec2 end = advance(memory, bytes);
  heap[TILER_HEAP_SIZE] = bytes;
  heap[TILER_HEAP_START] = memory.x;
  heap[TILER_HEAP_START + 1u] = memory.y;
  heap[TILER_HEAP_NEXT_FREE] = memory.x;
  heap[TILER_HEAP_NEXT_FREE + 1u] = memory.y;
  heap[TILER_HEAP_END] = end.x;
  heap[TILER_HEAP_END + 1u] = end.y;
  for (uint word = 0u; word < 2u; ++word) {
    tiler[TILER_FIRST_LIST + word] = 0u;
    tiler[TILER_LAST_LIST + word] = 0u;
  }
}
