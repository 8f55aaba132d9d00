#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Draws the primitives of a topology with adjacency without the neighbours, for a pipeline without a geometry shader:
// REMOVE_ADJACENCY_DEFAULT, the second pre-job of such a draw, after the group's program has completed the draw's
// jobs.
//
// Reads: the draw's count and first index or vertex (a VkDraw(Indexed)IndirectCommand), remove_adjacency_arguments,
// and for an indexed draw its indices, from the first, by their address from the index buffer's at its bind offset,
// however far into the buffer they lie (the group's program has made the job empty unless they lie within it).
// Writes: a list of lines or triangles of 32-bit indices in the subpass's memory, each primitive's own vertices in the
// order of its topology, the indices of an indexed draw, and for one without indices the vertices' positions from the
// first vertex, which the group's program made the first shaded; restart indices cut the primitives of their runs
// apart. The tiler-side job takes the list and its count. A job that the group's program made empty is left alone;
// one whose list is empty, or for whose list the memory has no room, becomes empty. One invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = ADJACENCY_SUBPASS, std430) buffer Subpass { uint subpass[]; };
layout(set = 0, binding = ADJACENCY_PARAMETERS, std430) readonly buffer Parameters { uint parameters[]; };
layout(set = 0, binding = ADJACENCY_TILER_JOB, std430) buffer Job { uint job[]; };
layout(set = 0, binding = ADJACENCY_ARGUMENTS, std140) uniform Arguments {
  uvec4 arguments[ADJACENCY_ARGUMENT_ROWS];
};

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;

#include "index_reads.glsl"
#include "job_words.glsl"
#include "subpass_memory.glsl"
#include "uniform_words.glsl"

uint topology;
bool indexed;
uvec2 firstIndex;  // Of an indexed draw: where its first index lies.

uint vertexAt(uint position) {
  return indexed ? indexAt(firstIndex, position, argument(ADJACENCY_INDEX_SIZE)) : position;
}

bool isRestart(uint position) {
  uint restart = argument(ADJACENCY_RESTART_INDEX);
  return indexed && restart != 0u && vertexAt(position) == restart;
}

uint cornersOf() { return topology <= ADJACENCY_LINE_STRIP ? 2u : 3u; }

// The primitives of a run of `count` vertices without restarts.
uint primitivesOf(uint count) {
  switch (topology) {
    case ADJACENCY_LINES: return count / 4u;
    case ADJACENCY_LINE_STRIP: return count >= 4u ? count - 3u : 0u;
    case ADJACENCY_TRIANGLES: return count / 6u;
    default: return count >= 6u ? (count - 4u) / 2u : 0u;
  }
}

// Where in its run corner `corner` of primitive `primitive` lies: the neighbours are the vertices in between.
uint positionOf(uint primitive, uint corner) {
  switch (topology) {
    case ADJACENCY_LINES: return 4u * primitive + corner + 1u;
    case ADJACENCY_LINE_STRIP: return primitive + corner + 1u;
    case ADJACENCY_TRIANGLES: return 6u * primitive + 2u * corner;
    default: {
      // A strip turns every other triangle, which keeps them all facing one way.
      uint turned = corner < 2u && primitive % 2u == 1u ? corner ^ 1u : corner;
      return 2u * primitive + 2u * turned;
    }
  }
}

// Where the run that begins at `position` ends: at the next restart, else at `end`.
uint runEnd(uint position, uint end) {
  while (position < end && !isRestart(position)) ++position;
  return position;
}

// Writes the list into `list`, or only counts its primitives when it is null.
uint writeList(uint count, uvec2 list) {
  uint total = 0u;
  for (uint start = 0u; start < count;) {
    uint stop = runEnd(start, count), primitives = primitivesOf(stop - start);
    for (uint primitive = 0u; !isNull(list) && primitive < primitives; ++primitive) {
      for (uint corner = 0u; corner < cornersOf(); ++corner) {
        Words(advance(list, ((total + primitive) * cornersOf() + corner) * 4u)).w[0] =
            vertexAt(start + positionOf(primitive, corner));
      }
    }
    total += primitives;
    start = stop + 1u;
  }
  return total;
}

void main() {
  if (getField(0u, JOB_TYPE) == JOB_TYPE_EMPTY) return;
  topology = argument(ADJACENCY_TOPOLOGY);
  indexed = argument(ADJACENCY_NOT_INDEXED) == 0u;
  uint count = parameters[0];
  if (indexed)
    firstIndex = elementAddress(argumentPair(ADJACENCY_INDICES), parameters[2], argument(ADJACENCY_INDEX_SIZE));
  uint primitives = writeList(count, uvec2(0u));
  uvec2 list;
  if (primitives == 0u || primitives > NONE / (cornersOf() * 4u) ||
      !takeSubpassMemory(primitives * cornersOf() * 4u, list)) {
    cancelJob(0u);
    return;
  }
  writeList(count, list);
  setAddress(TILER_PRIMITIVE, PRIMITIVE_INDICES, list);
  setField(TILER_PRIMITIVE, PRIMITIVE_COUNT_MINUS_1, primitives * cornersOf() - 1u);
}
