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
// geometry-stage job runs one workgroup in x for each primitive, its counts in y and z as they were; so does the
// counting job of a stage that expands its primitives, whose invocations beyond the list would count what no
// primitive emits. A restart index ends a run, and a run's last incomplete primitive is dropped. A geometry-stage job
// that the group's program made empty is left alone; one whose list is empty, or for whose list the memory has no
// room, becomes empty, with the counting job, whose expansion record then has no invocations. One invocation.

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

#include "primitive_order.glsl"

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

uvec2 recordAddress(Words geometry, uint word) { return uvec2(geometry.w[word], geometry.w[word + 1u]); }

// The counting job of a stage that expands its primitives, null for another.
uvec2 countingJob(Words geometry) {
  return isNull(recordAddress(geometry, GEOMETRY_EXPANSION)) ? uvec2(0u) : recordAddress(geometry, GEOMETRY_COUNT_JOB);
}

void cancelStage(Words geometry) {
  cancelJob(0u);
  uvec2 counting = countingJob(geometry);
  if (isNull(counting)) return;
  jobWords = Words(counting);
  cancelJob(0u);
  Words(recordAddress(geometry, GEOMETRY_EXPANSION)).w[EXPANSION_INVOCATIONS] = 0u;
}

void main() {
  Words geometry = Words(argumentPair(REORDER_GEOMETRY));
  jobWords = Words(recordAddress(geometry, GEOMETRY_STAGE_JOB));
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
    cancelStage(geometry);
    return;
  }
  writeList(count, list);
  Descriptors stream = Descriptors(recordAddress(geometry, GEOMETRY_REORDER_OUTPUT));
  uvec4 descriptor = stream.d[0];
  descriptor.x = list.x | bufferField(descriptor, BUFFER_TYPE);
  descriptor.y = list.y;
  setBufferField(descriptor, BUFFER_SIZE, primitives * cornersOf() * 4u);
  stream.d[0] = descriptor;
  setGroupsX(primitives);
  uvec2 counting = countingJob(geometry);
  if (isNull(counting)) return;
  jobWords = Words(counting);
  setGroupsX(primitives);
}
