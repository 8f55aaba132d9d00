#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Makes a geometry stage's input a list of whole primitives of its input type: GEOM_REORDER_DEFAULT, the reorder job
// of a draw whose primitives come as strips or fans, are cut by restart indices, or come from tessellation as points,
// after the group's program has completed the draw's jobs.
//
// Reads: geometry_reorder_arguments; through them the draw's geometry_record, its input_count indices (or vertices)
// from element input_first of the input, and the geometry-stage job. The input is the index-buffer input of an indexed
// draw, or the stream that tessellation wrote; a draw with neither is `sequential`, its vertices numbered from 0, the
// first vertex that the group's program had shaded. Writes: a list of 32-bit indices in the subpass's memory, each
// primitive's vertices in the order in which the stage reads them (strips keep the winding of their first triangle,
// a fan turns about its first vertex); the descriptor at the record's reorder_output then covers the list, and the
// geometry-stage job runs one workgroup in x for each primitive, its counts in y and z as they were. A restart index
// ends a run, and a run's last incomplete primitive is dropped. A geometry-stage job that the group's program made
// empty is left alone; one whose list is empty, or for whose list the memory has no room, becomes empty. One
// invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = REORDER_SUBPASS, std430) buffer Subpass { uint subpass[]; };
layout(set = 0, binding = REORDER_INDICES, r32ui) uniform readonly uimage2D indices;
layout(set = 0, binding = REORDER_ARGUMENTS, std140) uniform Arguments { uvec4 arguments[REORDER_ARGUMENT_ROWS]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Descriptors { uvec4 d[]; };

// The job that the functions of job_words.glsl read and write: the geometry-stage job.
Words jobWords;
#define job jobWords.w

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;

#include "elements.glsl"
#include "job_words.glsl"
#include "attribute_buffers.glsl"
#include "subpass_memory.glsl"
#include "uniform_words.glsl"

uint topology, first, restart;
bool sequential;

uint indexAt(uint position) { return sequential ? position : imageLoad(indices, elementAt(first + position)).x; }

bool isRestart(uint position) { return !sequential && restart != 0u && indexAt(position) == restart; }

uint cornersOf() {
  switch (topology) {
    case TOPOLOGY_POINTS: return 1u;
    case TOPOLOGY_LINES:
    case TOPOLOGY_LINE_STRIP: return 2u;
    case TOPOLOGY_LINES_ADJACENCY:
    case TOPOLOGY_LINE_STRIP_ADJACENCY: return 4u;
    case TOPOLOGY_TRIANGLES_ADJACENCY:
    case TOPOLOGY_TRIANGLE_STRIP_ADJACENCY: return 6u;
    default: return 3u;
  }
}

// The primitives of a run of `count` vertices without restarts.
uint primitivesOf(uint count) {
  switch (topology) {
    case TOPOLOGY_LINE_STRIP: return count >= 2u ? count - 1u : 0u;
    case TOPOLOGY_TRIANGLE_STRIP:
    case TOPOLOGY_TRIANGLE_FAN: return count >= 3u ? count - 2u : 0u;
    case TOPOLOGY_LINE_STRIP_ADJACENCY: return count >= 4u ? count - 3u : 0u;
    case TOPOLOGY_TRIANGLE_STRIP_ADJACENCY: return count >= 6u ? (count - 4u) / 2u : 0u;
    default: return count / cornersOf();
  }
}

// Where in its run of `primitives` corner `corner` of primitive `i` lies, in the order in which the stage reads a
// triangle with its neighbours: first corner, its neighbour towards the second, second, its neighbour, third, its
// neighbour.
uint stripAdjacencyPosition(uint i, uint corner, uint primitives) {
  bool odd = i % 2u == 1u, last = i + 1u == primitives;
  if (i == 0u) {
    uint[6] firstOne = uint[6](0u, 1u, 2u, last ? 5u : 6u, 4u, 3u);
    return firstOne[corner];
  }
  uint v1 = odd ? 2u * i + 2u : 2u * i, v2 = odd ? 2u * i : 2u * i + 2u;
  uint after1 = odd ? 2u * i + 3u : (last ? 2u * i + 5u : 2u * i + 6u);
  uint after2 = odd ? (last ? 2u * i + 5u : 2u * i + 6u) : 2u * i + 3u;
  uint[6] positions = uint[6](v1, 2u * i - 2u, v2, after1, 2u * i + 4u, after2);
  return positions[corner];
}

uint positionOf(uint i, uint corner, uint primitives) {
  switch (topology) {
    case TOPOLOGY_LINE_STRIP:
    case TOPOLOGY_LINE_STRIP_ADJACENCY: return i + corner;
    case TOPOLOGY_TRIANGLE_STRIP: {
      // Every other triangle swaps its last two corners, which keeps them all facing one way.
      uint turn = i % 2u;
      return corner == 0u ? i : corner == 1u ? i + 1u + turn : i + 2u - turn;
    }
    case TOPOLOGY_TRIANGLE_FAN: return corner == 2u ? 0u : i + 1u + corner;
    case TOPOLOGY_TRIANGLE_STRIP_ADJACENCY: return stripAdjacencyPosition(i, corner, primitives);
    default: return i * cornersOf() + corner;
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
    for (uint i = 0u; !isNull(list) && i < primitives; ++i) {
      for (uint corner = 0u; corner < cornersOf(); ++corner) {
        Words(advance(list, ((total + i) * cornersOf() + corner) * 4u)).w[0] =
            indexAt(start + positionOf(i, corner, primitives));
      }
    }
    total += primitives;
    start = stop + 1u;
  }
  return total;
}

// Keeps the job's workgroup size and its counts in y and z, and gives it `groups` workgroups in x.
bool setGroupsX(uint groups) {
  uint invocation = JOB_INVOCATION, packed = getField(invocation, GRID_PACKED);
  uint x = getField(invocation, GRID_X_SHIFT), y = getField(invocation, GRID_Y_SHIFT);
  uint z = getField(invocation, GRID_Z_SHIFT);
  uvec2 kept = uvec2(bitfieldExtract(packed, int(y), int(z - y)), bitfieldExtract(packed, int(z), int(32u - z))) + 1u;
  setField(invocation, GRID_PACKED, bitfieldExtract(packed, 0, int(x)));
  return setGrid(0u, uvec3(groups, kept));
}

void main() {
  Words geometry = Words(argumentPair(REORDER_GEOMETRY));
  jobWords = Words(uvec2(geometry.w[GEOMETRY_JOB], geometry.w[GEOMETRY_JOB + 1u]));
  if (getField(0u, JOB_TYPE) == JOB_TYPE_EMPTY) return;
  topology = argument(REORDER_TOPOLOGY);
  sequential = argument(REORDER_SEQUENTIAL) != 0u;
  restart = argument(REORDER_RESTART_INDEX);
  uint count = geometry.w[GEOMETRY_INPUT_COUNT];
  first = geometry.w[GEOMETRY_INPUT_FIRST];
  uint primitives = writeList(count, uvec2(0u));
  uvec2 list;
  if (primitives == 0u || primitives > NONE / (cornersOf() * 4u) ||
      !takeSubpassMemory(primitives * cornersOf() * 4u, list)) {
    cancelJob(0u);
    return;
  }
  writeList(count, list);
  Descriptors stream = Descriptors(uvec2(geometry.w[GEOMETRY_REORDER_OUTPUT], geometry.w[GEOMETRY_REORDER_OUTPUT + 1u]));
  uvec4 descriptor = stream.d[0];
  descriptor.x = list.x | bufferField(descriptor, BUFFER_TYPE);
  descriptor.y = list.y;
  setBufferField(descriptor, BUFFER_SIZE, primitives * cornersOf() * 4u);
  stream.d[0] = descriptor;
  setGroupsX(primitives);
}
