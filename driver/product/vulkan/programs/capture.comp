#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Writes a draw's captured vertices into its transform-feedback buffers: XFB_CAPTURE_FAST_DEFAULT, the second job of
// the capture pair of a draw of a list without indices and of one instance, after its setup job. Its vertices are the
// last vertex stage's, in the order it shaded them: captured vertex n is source element n.
//
// Reads: the capture_record, and through it the capture tables (the buffers' descriptors and the capture attributes,
// as the draw's recording wrote them), the source table that says where each attribute's value lies, and the values
// there. Writes: the first `vertices` captured vertices as capture_vertices.glsl says; then the record's end_bytes,
// each buffer's start_bytes + vertices * stride. Leaves the source and everything else untouched. One workgroup.

#include "definitions.glsl"

layout(local_size_x = CAPTURE_WORKGROUP_SIZE) in;
// The record's words, which job_words.glsl knows as `job`.
layout(set = 0, binding = CAPTURE_RECORD, std430) buffer Record { uint job[]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Descriptors { uvec4 d[]; };
layout(buffer_reference, std430, buffer_reference_align = 8) buffer Attributes { uvec2 a[]; };

#include "addresses.glsl"
#include "job_words.glsl"
#include "attribute_buffers.glsl"
#include "capture_vertices.glsl"

void main() {
  CaptureTables tables = captureTables();
  uint vertices = job[CAPTURE_VERTICES];
  for (uint n = gl_LocalInvocationIndex; n < vertices; n += gl_WorkGroupSize.x) captureVertex(tables, n, n);
  finishCapture();
}
