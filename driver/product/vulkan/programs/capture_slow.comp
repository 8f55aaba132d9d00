#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Writes a draw's captured vertices into its transform-feedback buffers when they come through a vertex stream:
// XFB_CAPTURE_SLOW_DEFAULT, the second job of the capture pair of an indexed draw, a draw of strips or fans, of several
// instances or an indirect one, after its setup job.
//
// Reads: the capture_record and its tables, as XFB_CAPTURE_FAST_DEFAULT does; capture_prepare_arguments; the draw's
// record, and through it its parameters, its indices, the index range that the group's program found and its vertex
// job's instance stride. Writes: for the first `vertices` / vertices-per-primitive primitives of the draw, in the
// order of captured_primitives.glsl, each corner as captured vertex primitive * vertices-per-primitive + corner, its
// values from the source element of its vertex: an index less the lowest index of the draw, or a vertex's number from
// the draw's first, plus the instance times the instance stride; or of a geometry stage's emitted list, its index.
// Then the record's end_bytes, as the fast capture writes them. Leaves everything else untouched. One workgroup.

#include "definitions.glsl"

layout(local_size_x = CAPTURE_WORKGROUP_SIZE) in;
// The record's words, which job_words.glsl knows as `job`.
layout(set = 0, binding = SLOW_CAPTURE_RECORD, std430) buffer Record { uint job[]; };
layout(set = 0, binding = SLOW_CAPTURE_DRAW, std430) readonly buffer Draws { uint draws[]; };
layout(set = 0, binding = SLOW_CAPTURE_ARGUMENTS, std140) uniform Arguments { uvec4 arguments[PREPARE_ARGUMENT_ROWS]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Descriptors { uvec4 d[]; };
layout(buffer_reference, std430, buffer_reference_align = 8) buffer Attributes { uvec2 a[]; };

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;

#include "job_words.glsl"
#include "attribute_buffers.glsl"
#include "padded_counts.glsl"
#include "uniform_words.glsl"
#include "draw_records.glsl"
#include "captured_primitives.glsl"
#include "capture_vertices.glsl"

// The elements between the instances that the vertex job shades.
uint instanceStride() {
  Words vertexDraw = Words(advance(recordAddress(0u, RECORD_VERTEX_JOB), COMPUTE_DRAW * 4u));
  return decodePadded(fieldAt(vertexDraw, DRAW_INSTANCE_STRIDE));
}

void main() {
  CaptureTables tables = captureTables();
  uint perPrimitive = argument(PREPARE_VERTICES_PER_PRIMITIVE);
  uint primitives = job[CAPTURE_VERTICES] / perPrimitive;
  uint each = streamPrimitives();
  if (primitives != 0u && each != 0u) {
    uint stride = instanceStride();
    uint lowest = draw.indexed && argument(PREPARE_GEOMETRY_STREAM) == 0u ? draws[RECORD_INDEX_RANGE] : 0u;
    for (uint q = gl_LocalInvocationIndex; q < primitives; q += gl_WorkGroupSize.x) {
      uint instance = q / each, primitive = q % each, start = 0u, stop = 0u, run = 0u;
      // The run that holds the instance's primitive, and the primitive's number within it.
      for (;;) {
        stop = runEnd(start, draw.count);
        run = primitivesOf(stop - start);
        if (primitive < run) break;
        primitive -= run;
        start = stop + 1u;
      }
      for (uint corner = 0u; corner < perPrimitive; ++corner) {
        uint position = start + positionOf(primitive, capturedCorner(corner), run);
        captureVertex(tables, q * perPrimitive + corner, streamIndex(position) - lowest + instance * stride);
      }
    }
  }
  finishCapture();
}
