#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// GEOM_ALLOCATOR_DEFAULT: after the counting jobs of a draw through a geometry stage that expands its primitives,
// finds the memory for what the stage emits.
//
// Reads: the draw's geometry_record, through it its geometry_expansion_record and the totals of the counters that
// it names, the last varying link's buffer kinds and the draw's copy of its buffers, the geometry-stage job, the
// draw-parameters record and the tiler job with its copies for further layers; the subpass's varying memory
// (varying_memory_record). Writes: the last link's buffers, for every vertex that the stage emits; a list of as many
// indices as it emits, which the draw-parameters record names for the stage; the tiler job and each layer's copy of
// it: the vertices emitted, their positions, and the indices of its layer. The stage's job, the tiler job and the
// copies are made empty when the stage emits no vertex or no index, when the totals do not fit in 32 bits, or when
// the memory has no room for them; a copy whose layer has no indices is made empty. When the record has no
// invocations, or the stage's job is empty (the reorder job found no whole primitive for it), only the tiler job and
// its copies are made empty. The other bindings of the job's table, which the geometry record also names, are not
// read. One invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = ALLOCATOR_GEOMETRY, std430) buffer Geometry { uint geometry[]; };
layout(set = 0, binding = ALLOCATOR_SUBPASS, std430) buffer Subpass { uint subpass[]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Descriptors { uvec4 d[]; };

// The job that the functions of job_words.glsl read and write.
Words jobWords;
#define job jobWords.w

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;

#include "job_words.glsl"
#include "attribute_buffers.glsl"
#include "subpass_memory.glsl"
#include "job_outputs.glsl"
#include "geometry_expansion.glsl"

uvec2 recordAddress(uint word) { return uvec2(geometry[word], geometry[word + 1u]); }

uvec2 tilerOf(uint layer) {
  if (layer == 0u) return recordAddress(GEOMETRY_TILER_JOB);
  Words copies = Words(recordAddress(GEOMETRY_LAYER_COPIES));
  return uvec2(copies.w[2u * (layer - 1u)], copies.w[2u * (layer - 1u) + 1u]);
}

uint layerCount() { return max(geometry[GEOMETRY_LAYER_COUNT], 1u); }

void cancelTilers() {
  for (uint layer = 0u; layer < layerCount(); ++layer) {
    jobWords = Words(tilerOf(layer));
    cancelJob(0u);
  }
}

void cancelDraw() {
  cancelTilers();
  jobWords = Words(recordAddress(GEOMETRY_STAGE_JOB));
  cancelJob(0u);
}

void main() {
  Expansion e = readExpansion();
  jobWords = Words(recordAddress(GEOMETRY_STAGE_JOB));
  // The tiler jobs were recorded to draw: left alone, they would draw a list that nothing wrote.
  if (e.invocations == 0u || getField(0u, JOB_TYPE) == JOB_TYPE_EMPTY) {
    cancelTilers();
    return;
  }
  uint vertices = e.counters.w[totalAt(e, 0u)], indices = 0u;
  for (uint array = 1u; array < e.arrays; ++array) indices = saturatingAdd(indices, e.counters.w[totalAt(e, array)]);
  Outputs outputs;
  uvec2 list;
  if (vertices == 0u || vertices == NONE || indices == 0u || indices > NONE / 4u ||
      !allocateVaryings(recordAddress(GEOMETRY_VARYING_BUFFERS), recordAddress(GEOMETRY_VARYING_KINDS),
                        geometry[GEOMETRY_VARYING_SLOTS], 0u, vertices, outputs) ||
      isNull(outputs.positions) || !takeSubpassMemory(indices * 4u, list)) {
    cancelDraw();
    return;
  }
  Words parameters = Words(recordAddress(GEOMETRY_DRAW_PARAMETERS));
  parameters.w[PARAMETERS_GEOMETRY_INDICES] = list.x;
  parameters.w[PARAMETERS_GEOMETRY_INDICES + 1u] = list.y;
  // Layer k's indices follow those of the layers before it; the last layer of the framebuffer has those beyond it.
  uint start = 0u;
  for (uint layer = 0u; layer < layerCount(); ++layer) {
    uint count = 0u;
    for (uint array = layer + 1u; array < e.arrays && (array == layer + 1u || layer + 1u == layerCount()); ++array)
      count += e.counters.w[totalAt(e, array)];
    setTilerList(tilerOf(layer), JOB_TYPE_TILER, vertices, count, advance(list, start * 4u), outputs);
    start += count;
  }
}
