#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Scans the indices of a group's large indexed draws before the group's closing job, each time the chain runs:
// INDEX_SCAN_DEFAULT, the second job of a draw group. Workgroup (d, s) of (draws, INDEX_SCAN_SLICES) reads every
// (slices x workgroup size)-th index of draw d from its own, so that the slices share the draw's indices.
//
// Reads: the group's index_scan_record, whose bit d marks the draws to scan; each marked draw's record (draw_record),
// and through it its parameters, the count of a draw of a count buffer's commands (draw_count_record) and its
// indices, read by the record's index-mode selector. Writes: each marked
// draw's range in the scan record, which only falls: the lowest index that is not a restart index, and the complement
// of the highest. A draw whose indices reach beyond the index buffer, that has none, or whose command lies beyond the
// count of a count buffer leaves its range as it found it ("none found" after the closing job of the run before); so
// do unmarked draws. Nothing else is written.

#include "definitions.glsl"

layout(local_size_x = DRAW_GROUP_WORKGROUP_SIZE) in;
layout(set = 0, binding = DRAW_GROUP_DRAWS, std430) readonly buffer Draws { uint draws[]; };
layout(set = 0, binding = DRAW_GROUP_SCANS, std430) buffer Scans { uint scans[]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;
#include "draw_records.glsl"
#include "index_scans.glsl"

void main() {
  uint draw = gl_WorkGroupID.x;
  if (!scannedByPass(draw)) return;
  uint record = draw * RECORD_WORDS;
  Draw read = readDraw(record);
  if (!read.indexed || !read.inBuffer || beyondCount(record)) return;
  uint invocation = gl_WorkGroupID.y * gl_WorkGroupSize.x + gl_LocalInvocationIndex;
  uint step = INDEX_SCAN_SLICES * gl_WorkGroupSize.x;
  uvec2 range = scanBySelector(int(draws[record + RECORD_INDEX_MODE]), invocation, step, read.indices, read.count,
                               draws[record + RECORD_RESTART_INDEX]);
  if (range.x > range.y) return;
  uint at = SCAN_RANGES + draw * SCAN_RANGE_WORDS;
  atomicMin(scans[at + SCAN_LOWEST], range.x);
  atomicMin(scans[at + SCAN_NOT_HIGHEST], ~range.y);
}
