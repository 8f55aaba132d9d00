#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Writes a draw's captured vertices into its transform-feedback buffers: XFB_CAPTURE_FAST_DEFAULT, the second job of
// the draw's capture pair, after its setup job. Its vertices are the last vertex stage's, in the order it shaded them.
//
// Reads: the capture_record, and through it the capture tables (the buffers' descriptors and the capture attributes,
// as the draw's recording wrote them), the source table that says where each attribute's value lies, and the values
// there. Writes: for the n-th vertex of the first `vertices` and each capture attribute k that is enabled, the
// components of source attribute k at element n, to attribute k's buffer at start_bytes + n * stride + its offset;
// then the record's end_bytes, each buffer's start_bytes + vertices * stride. A component that would lie beyond its
// descriptor's size is not written. Leaves the source and everything else untouched. Attributes take 32-bit
// integer or float vectors of one to four components; other formats capture nothing. One workgroup.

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

uvec2 recordAddress(uint word) { return uvec2(job[word], job[word + 1u]); }

uvec2 bufferAddress(uvec4 descriptor) {
  return uvec2(descriptor.x & ~(BUFFER_ALIGNMENT - 1u), bitfieldExtract(descriptor.y, 0, int(BUFFER_ADDRESS_UPPER_BITS)));
}

// The components of a 32-bit vector format, or 0.
uint componentsOf(uvec2 entry) {
  uint index = fieldOf(entry.x, CAPTURE_FORMAT_INDEX);
  uint bases[3] = uint[3](CAPTURE_UINT32, CAPTURE_SINT32, CAPTURE_FLOAT32);
  for (uint base = 0u; base < 3u; ++base) {
    uint step = index - bases[base];
    if (index >= bases[base] && step % VECTOR_ROW_STEP == 0u && step / VECTOR_ROW_STEP < 4u)
      return step / VECTOR_ROW_STEP + 1u;
  }
  return 0u;
}

void captureAttribute(uint k, uint vertices, Attributes captures, Descriptors buffers, Attributes sources,
                      Descriptors sourceBuffers) {
  uint leading = job[CAPTURE_LEADING];
  uvec2 capture = captures.a[leading + k], source = sources.a[k];
  uint components = componentsOf(capture);
  if (components == 0u) return;
  uint slot = fieldOf(capture.x, ATTRIBUTE_BUFFER), target = slot - leading;
  if (target >= CAPTURE_BUFFERS) return;
  uvec4 into = buffers.d[slot], from = sourceBuffers.d[fieldOf(source.x, ATTRIBUTE_BUFFER)];
  uint stride = job[CAPTURE_STRIDES + target], size = bufferField(into, BUFFER_SIZE);
  uint sourceStride = bufferField(from, BUFFER_STRIDE);
  for (uint n = gl_LocalInvocationIndex; n < vertices; n += gl_WorkGroupSize.x) {
    uint at = job[CAPTURE_START_BYTES + target] + n * stride + capture.y;
    Words destination = Words(advance(bufferAddress(into), at));
    Words values = Words(advance(bufferAddress(from), source.y + n * sourceStride));
    for (uint c = 0u; c < components; ++c)
      if (at + 4u * (c + 1u) <= size) destination.w[c] = values.w[c];
  }
}

void main() {
  uint vertices = job[CAPTURE_VERTICES];
  Attributes captures = Attributes(recordAddress(CAPTURE_ATTRIBUTES));
  Descriptors buffers = Descriptors(recordAddress(CAPTURE_BUFFER_TABLE));
  Attributes sources = Attributes(recordAddress(CAPTURE_SOURCES));
  Descriptors sourceBuffers = Descriptors(recordAddress(CAPTURE_SOURCE_BUFFERS));
  for (uint k = 0u; k < CAPTURE_ATTRIBUTE_COUNT; ++k)
    captureAttribute(k, vertices, captures, buffers, sources, sourceBuffers);
  if (gl_LocalInvocationIndex != 0u) return;
  for (uint b = 0u; b < CAPTURE_BUFFERS; ++b)
    job[CAPTURE_END_BYTES + b] = job[CAPTURE_START_BYTES + b] + vertices * job[CAPTURE_STRIDES + b];
}
