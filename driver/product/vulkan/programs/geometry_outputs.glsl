// What the programs that size a draw's geometry stage write of its geometry_record and of the jobs that follow the
// stage, once they know how many primitives it reads: the draw-group program of a draw without tessellation, and the
// tessellation allocator of a draw with it. The includer declares `jobWords`, the `Words` and `Descriptors`
// references, addresses.glsl, NONE, job_words.glsl, attribute_buffers.glsl, subpass_memory.glsl, job_outputs.glsl
// and sums.glsl first.

#include "topology_counts.glsl"

// The geometry_expansion_record of a stage that expands its primitives, null for another.
Words expansionOf(Words geometry) { return Words(wordsAddress(geometry, GEOMETRY_EXPANSION)); }

uvec2 layerTiler(Words geometry, uint layer) {
  Words copies = Words(wordsAddress(geometry, GEOMETRY_LAYER_COPIES));
  return uvec2(copies.w[2u * (layer - 1u)], copies.w[2u * (layer - 1u) + 1u]);
}

void cancelGeometry(Words geometry) {
  // Nothing reads the stage's input.
  geometry.w[GEOMETRY_LISTED_COUNT] = 0u;
  cancelAt(wordsAddress(geometry, GEOMETRY_STAGE_JOB));
  for (uint layer = 1u; layer < geometry.w[GEOMETRY_LAYER_COUNT]; ++layer) cancelAt(layerTiler(geometry, layer));
  // The counting jobs see no invocations and do nothing.
  if (isNull(wordsAddress(geometry, GEOMETRY_EXPANSION))) return;
  cancelAt(wordsAddress(geometry, GEOMETRY_COUNT_JOB));
  expansionOf(geometry).w[EXPANSION_INVOCATIONS] = 0u;
}

// The stage's job, and the counting job of a stage that expands, run `groups`; false, with the jobs empty, when no
// invocation holds them.
bool setStageGrids(Words geometry, uvec3 groups) {
  return setJobGrid(wordsAddress(geometry, GEOMETRY_STAGE_JOB), JOB_TYPE_COMPUTE, groups) &&
         (isNull(wordsAddress(geometry, GEOMETRY_EXPANSION)) ||
          setJobGrid(wordsAddress(geometry, GEOMETRY_COUNT_JOB), JOB_TYPE_COMPUTE, groups));
}

// Where what `runs` invocations of the stage emit goes.
struct Emitted {
  uint vertices, indices;
  uvec2 list;
  Outputs outputs;
};

// The words of the counters of a stage that expands, for `runs` invocations into `layers` layers: a vertex counter and
// one of indices for each layer, for each invocation and each block of them, and a total of each; NONE when they do
// not fit 32 bits.
uint counterWords(uint runs, uint layers) {
  uint arrays = 1u + layers, blocks = (runs + EXPANSION_BLOCK - 1u) / EXPANSION_BLOCK;
  return times(arrays, saturatingAdd(saturatingAdd(runs, blocks), 1u));
}

// Whether the last link has a buffer for the positions of what a stage that does not expand emits.
bool emitsPositions(Words geometry) {
  Words kinds = Words(wordsAddress(geometry, GEOMETRY_VARYING_KINDS));
  for (uint slot = 0u; slot < geometry.w[GEOMETRY_VARYING_SLOTS]; ++slot) {
    if (kinds.w[slot] == VARYING_KIND_POSITION) return true;
  }
  return false;
}

// Whether what `runs` invocations of the stage emit into `layers` layers can be drawn, by their counts alone: a stage
// that expands needs counters that fit 32 bits of bytes; another needs, by its output table, vertices and indices
// that do, at least one of each, and a buffer for their positions. A draw checks this before it takes any memory, so
// that one that the stage's counts make empty leaves the subpass's memory to the draws that can use it.
bool emittedFits(Words geometry, uint runs, uint layers) {
  if (!isNull(wordsAddress(geometry, GEOMETRY_EXPANSION))) {
    uint words = counterWords(runs, layers);
    return words != NONE && words <= NONE / 4u;
  }
  Words table = Words(wordsAddress(geometry, GEOMETRY_OUTPUT_TABLE));
  uint vertices = times(runs, table.w[OUTPUT_TABLE_VERTICES]);
  uint indices = times(runs, table.w[OUTPUT_TABLE_INDICES]);
  return vertices != 0u && vertices != NONE && indices != 0u && indices != NONE && indices <= NONE / 4u &&
         emitsPositions(geometry);
}

// The room for what `runs` invocations of the stage emit into `layers` layers. A stage that expands gets its
// counters, a vertex counter and one of indices for each layer, for each invocation (the layers beyond the
// framebuffer's count in its last), which the draw-parameters record names; another stage the last link's buffers,
// for every vertex that its output table says that it emits, and the list of their indices, which the record names.
// False when it does not fit or the memory has no room.
bool takeEmittedRoom(Words geometry, Words parameters, uint runs, uint layers, out Emitted emitted) {
  emitted.vertices = emitted.indices = 0u;
  emitted.list = uvec2(0u);
  if (!isNull(wordsAddress(geometry, GEOMETRY_EXPANSION))) {
    emitted.outputs.positions = emitted.outputs.pointSizes = uvec2(0u);
    Words expansion = expansionOf(geometry);
    uint arrays = 1u + layers, blocks = (runs + EXPANSION_BLOCK - 1u) / EXPANSION_BLOCK;
    uint words = counterWords(runs, layers);
    uvec2 counters;
    if (words == NONE || words > NONE / 4u || !takeSubpassMemory(words * 4u, counters)) return false;
    expansion.w[EXPANSION_COUNTERS] = counters.x;
    expansion.w[EXPANSION_COUNTERS + 1u] = counters.y;
    expansion.w[EXPANSION_INVOCATIONS] = runs;
    expansion.w[EXPANSION_ARRAYS] = arrays;
    expansion.w[EXPANSION_BLOCKS] = blocks;
    parameters.w[PARAMETERS_GEOMETRY_COUNTS] = parameters.w[PARAMETERS_GEOMETRY_STARTS] = counters.x;
    parameters.w[PARAMETERS_GEOMETRY_COUNTS + 1u] = parameters.w[PARAMETERS_GEOMETRY_STARTS + 1u] = counters.y;
    return true;
  }
  Words table = Words(wordsAddress(geometry, GEOMETRY_OUTPUT_TABLE));
  uint vertices = times(runs, table.w[OUTPUT_TABLE_VERTICES]);
  uint indices = times(runs, table.w[OUTPUT_TABLE_INDICES]);
  if (vertices == 0u || vertices == NONE || indices == NONE || indices > NONE / 4u ||
      !allocateVaryings(wordsAddress(geometry, GEOMETRY_VARYING_BUFFERS), wordsAddress(geometry, GEOMETRY_VARYING_KINDS),
                        geometry.w[GEOMETRY_VARYING_SLOTS], 0u, vertices, emitted.outputs) ||
      isNull(emitted.outputs.positions) || !takeSubpassMemory(indices * 4u, emitted.list))
    return false;
  parameters.w[PARAMETERS_GEOMETRY_INDICES] = emitted.list.x;
  parameters.w[PARAMETERS_GEOMETRY_INDICES + 1u] = emitted.list.y;
  emitted.vertices = vertices;
  emitted.indices = indices;
  return true;
}

// Of a stage that does not expand: the tiler job at `tiler`, of type `tilerType`, and each layer's copy of it draw the
// vertices emitted and the indices of their layer. The stage emits the indices of each layer after those of the
// layers before it, each invocation's in turn; the last layer of the framebuffer takes those beyond it, and a copy
// whose layer has none is made empty. False when no layer draws anything.
bool setLayerTilers(Words geometry, uvec2 tiler, uint tilerType, uint runs, uint layers, Emitted emitted) {
  Words table = Words(wordsAddress(geometry, GEOMETRY_OUTPUT_TABLE));
  uint shaderLayers = table.w[OUTPUT_TABLE_LAYERS];
  uint start = 0u;
  bool drawn = false;
  for (uint layer = 0u; layer < layers; ++layer) {
    uint count = 0u;
    for (uint entry = layer; entry < shaderLayers && (entry == layer || layer + 1u == layers); ++entry)
      count += table.w[OUTPUT_TABLE_ENTRIES + entry];
    count *= runs;
    drawn = setTilerList(layer == 0u ? tiler : layerTiler(geometry, layer), layer == 0u ? tilerType : JOB_TYPE_TILER,
                         emitted.vertices, count, advance(emitted.list, start * 4u), emitted.outputs) ||
            drawn;
    start += count;
  }
  return drawn;
}

// Clears the counters of a stage that expands that fall to the invocation `first` of `step` invocations.
void clearCounters(Words geometry, uint first, uint step) {
  if (isNull(wordsAddress(geometry, GEOMETRY_EXPANSION))) return;
  Words expansion = expansionOf(geometry);
  Words counters = Words(wordsAddress(expansion, EXPANSION_COUNTERS));
  uint arrays = expansion.w[EXPANSION_ARRAYS];
  uint words = expansion.w[EXPANSION_INVOCATIONS] == 0u
                   ? 0u
                   : arrays * (expansion.w[EXPANSION_INVOCATIONS] + expansion.w[EXPANSION_BLOCKS] + 1u);
  for (uint i = first; i < words; i += step) counters.w[i] = 0u;
}
