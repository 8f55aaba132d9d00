// Copies the results of queries into a buffer: vkCmdCopyQueryPoolResults. The includer defines VALUES, the values of
// one query: 1, or 2 for a transform-feedback stream (primitives written, primitives needed).
//
// Reads: query_copy_parameters, and the memory of query n from its first query's, query_bytes apart: an occlusion
// query's availability word and its counters, one for each core, whose sum is its value; a timestamp, available once
// not 0; a stream's two values and its availability word. Writes, for query n from workgroup n, into element n of the
// output elements: the values when the query is available or partial results are asked for, 32-bit values saturated
// to 2^32 - 1; and, when asked for, the availability after them, whether the values were written or not. A 64-bit
// value is written as its low and high words. Nothing else is written. One invocation a workgroup.

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

layout(local_size_x = 1) in;
layout(set = 0, binding = QUERY_VALUES_32, rgba32ui) uniform writeonly uimage2D values32;
layout(set = 0, binding = QUERY_AVAILABILITY_32, rgba32ui) uniform writeonly uimage2D availability32;
layout(set = 0, binding = QUERY_VALUES_64, rgba32ui) uniform writeonly uimage2D values64;
layout(set = 0, binding = QUERY_AVAILABILITY_64, rgba32ui) uniform writeonly uimage2D availability64;
layout(set = 0, binding = QUERY_PARAMETERS, std140) uniform Arguments { uvec4 arguments[QUERY_PARAMETER_ROWS]; };
layout(buffer_reference, std430, buffer_reference_align = 8) readonly buffer Query { uint words[]; };

#include "elements.glsl"
#include "uniform_words.glsl"

// A 64-bit value is two words, the low one first.
const uint VALUE_BYTES = 8u;

uvec2 add64(uvec2 a, uvec2 b) {
  uint carry;
  uint low = uaddCarry(a.x, b.x, carry);
  return uvec2(low, a.y + b.y + carry);
}

uvec2 wordsAt(Query query, uint byte) { return uvec2(query.words[byte / 4u], query.words[byte / 4u + 1u]); }

uint saturated(uvec2 value) { return value.y != 0u ? 0xFFFFFFFFu : value.x; }

void main() {
  uint control = argument(QUERY_CONTROL);
  uint n = gl_WorkGroupID.x;
  uint low, high;
  umulExtended(n, argument(QUERY_BYTES), high, low);
  Query query = Query(add64(argumentPair(QUERY_ADDRESS), uvec2(low, high)));

  uvec2 values[2] = uvec2[2](uvec2(0u), uvec2(0u));
  bool available;
  if (VALUES == 2) {
    values[0] = wordsAt(query, 0u);
    values[1] = wordsAt(query, VALUE_BYTES);
    available = any(notEqual(wordsAt(query, QUERY_STREAM_AVAILABILITY), uvec2(0u)));
  } else if ((control & QUERY_OCCLUSION) != 0u) {
    for (uint core = 0u; core < argument(QUERY_CORES); ++core)
      values[0] = add64(values[0], wordsAt(query, QUERY_OCCLUSION_COUNTERS + VALUE_BYTES * core));
    available = any(notEqual(wordsAt(query, QUERY_OCCLUSION_AVAILABILITY), uvec2(0u)));
  } else {
    values[0] = wordsAt(query, 0u);
    available = any(notEqual(values[0], uvec2(0u)));
  }

  ivec2 element = elementAt(n);
  bool narrow = (control & QUERY_RESULTS_32) != 0u;
  if (available || (control & QUERY_PARTIAL) != 0u) {
    if (narrow)
      imageStore(values32, element, uvec4(saturated(values[0]), saturated(values[1]), 0u, 0u));
    else
      imageStore(values64, element, uvec4(values[0], values[1]));
  }
  if ((control & QUERY_AVAILABILITY) == 0u) return;
  if (narrow)
    imageStore(availability32, element, uvec4(available ? 1u : 0u));
  else
    imageStore(availability64, element, uvec4(available ? 1u : 0u, 0u, 0u, 0u));
}
