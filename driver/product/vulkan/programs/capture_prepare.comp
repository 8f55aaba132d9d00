#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Sets up a draw's capture: XFB_PREPARE_DEFAULT, the first job of the draw's capture pair, ahead of its
// XFB_CAPTURE_FAST_DEFAULT or XFB_CAPTURE_SLOW_DEFAULT job, after the group's program completed the draw's jobs.
//
// Reads: capture_prepare_arguments, the draw's record (draw_record) and through it its parameters (a command, or for
// a draw by byte count the counter), its vertex job and, when its indices are fed, its indices; the command buffer's
// capture_progress and, when counters are pending, the four counter values (an address of 0 reads as 0 bytes).
// Writes: with pending counters, the progress's bytes from them; the capture record's start_bytes from the progress
// and its vertices: the whole primitives of the draw that every bound buffer still has room for, its room being the
// primitive limit less what the progress has written. A draw's primitives are those of each instance in turn; an
// instance's are its vertices by the output's vertices per primitive, or, when its indices are fed, those of its
// topology's runs between restart indices. A draw whose vertex job the group's program made empty has none. Then the
// progress: each buffer's bytes advanced by the vertices times its stride, the primitives written and needed; and,
// when the query target is not kAbsentCaptureTarget, the same two counts added to its two 64-bit values; and each
// counter target that is not kAbsentCaptureTarget gets its buffer's bytes of the progress. One invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = PREPARE_RECORD, std430) buffer Record { uint record[]; };
layout(set = 0, binding = PREPARE_PROGRESS, std430) buffer Progress { uint progress[]; };
layout(set = 0, binding = PREPARE_COUNTERS, std430) readonly buffer Counters { uvec2 counters[]; };
layout(set = 0, binding = PREPARE_PARAMETERS, std430) readonly buffer Parameters { uint parameters[]; };
layout(set = 0, binding = PREPARE_TARGETS, std430) buffer Targets { uint targets[]; };
layout(set = 0, binding = PREPARE_COUNTER_TARGETS, std430) readonly buffer CounterTargets { uvec2 counterTargets[]; };
layout(set = 0, binding = PREPARE_ARGUMENTS, std140) uniform Arguments { uvec4 arguments[PREPARE_ARGUMENT_ROWS]; };
layout(set = 0, binding = PREPARE_DRAW, std430) readonly buffer Draws { uint draws[]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;

#include "uniform_words.glsl"
#include "draw_records.glsl"
#include "captured_primitives.glsl"

// Bytes 0 and 8 of the target: the primitives written, and needed.
void addToTarget(uint word, uint count) {
  uint carry;
  targets[word] = uaddCarry(targets[word], count, carry);
  targets[word + 1u] += carry;
}

const uvec2 ABSENT = uvec2(0xFFFFFFFFu);

bool isAbsent(uint word) { return uvec2(targets[word], targets[word + 1u]) == ABSENT; }

void main() {
  record[CAPTURE_VERTICES] = 0u;
  if (argument(PREPARE_COUNTERS_PENDING) != 0u) {
    for (uint b = 0u; b < CAPTURE_BUFFERS; ++b)
      progress[PROGRESS_BYTES + b] = isNull(counters[b]) ? 0u : Words(counters[b]).w[0];
  }
  uint perPrimitive = argument(PREPARE_VERTICES_PER_PRIMITIVE);
  uint limitVertices = argument(PREPARE_PRIMITIVE_LIMIT) * perPrimitive;
  uint each = 0u;
  readStream();
  uint instances = draw.instances;
  if (isDrawn()) each = argument(PREPARE_INDICES_FED) != 0u ? streamPrimitives() : draw.count / perPrimitive;
  uint needed = each * instances;
  if (instances != 0u && needed / instances != each) needed = NONE;
  uint written = needed;
  for (uint b = 0u; b < CAPTURE_BUFFERS; ++b) {
    uint stride = record[CAPTURE_STRIDES + b], bytes = progress[PROGRESS_BYTES + b];
    record[CAPTURE_START_BYTES + b] = bytes;
    if (stride == 0u) continue;
    // Rounded up without passing through a sum that a counter near the end of 32 bits would carry out of.
    uint used = bytes / stride + uint(bytes % stride != 0u);
    uint room = used < limitVertices ? limitVertices - used : 0u;
    written = min(written, room / perPrimitive);
  }
  record[CAPTURE_VERTICES] = written * perPrimitive;
  for (uint b = 0u; b < CAPTURE_BUFFERS; ++b)
    progress[PROGRESS_BYTES + b] += written * perPrimitive * record[CAPTURE_STRIDES + b];
  progress[PROGRESS_PRIMITIVES_WRITTEN] += written;
  progress[PROGRESS_PRIMITIVES_NEEDED] += needed;
  for (uint b = 0u; b < CAPTURE_BUFFERS; ++b)
    if (counterTargets[b] != ABSENT) Words(counterTargets[b]).w[0] = progress[PROGRESS_BYTES + b];
  if (isAbsent(0u)) return;
  addToTarget(TARGET_PRIMITIVES_WRITTEN, written);
  addToTarget(TARGET_PRIMITIVES_NEEDED, needed);
}
