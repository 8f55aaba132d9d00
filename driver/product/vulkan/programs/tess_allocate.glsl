// Takes a tessellation draw's memory once the sums have counted what its patches make, and gives the jobs after it
// their sizes: TESS_PASS2_ALLOCATOR_JOB_DEFAULT, whose evaluation job is a compute job before a tiler job,
// TESS_PASS2_ALLOCATOR_JOB_IDVS, whose evaluation stage is the vertex half of the indexed-vertex tiler job, and
// TESS_PASS2_ALLOCATOR_JOB_GEOMETRY (built with FEEDS_GEOMETRY), whose evaluation job feeds a geometry stage. After
// the sums, before the third passes.
//
// Reads: the draw's tessellation_output (last argument), and through it the tessellation record, the jobs, the
// subpass's varying_memory_record and the evaluation stage's outputs; through the tables' attributes the draw's counts
// and totals. Its other arguments, the jobs and the draw's parameters, are those that the output record names, which
// it writes through; the parameters are not read. Behind a geometry stage also the draw's geometry_record, which the
// tessellation record names, and through it the pipeline's geometry_output_table and the last link's buffers.
//
// Writes, of a draw whose patches make at least one vertex and one index:
// - from the subpass's memory, the index list (its address into the output word, and the work area's index buffer
//   over it), a word of each vertex for its coordinates and one for its patch (the work area's buffers, and the
//   second varying link's buffers of those kinds in the record's copy), and the evaluation stage's outputs for every
//   vertex (the output record's descriptor copy);
// - the passes' jobs their types back; the evaluation compute job one workgroup for each vertex, the vertices along y
//   as in a vertex job, since the stage reads its coordinates and patch by the vertex number; the tiler-side job the
//   vertices, their positions and the list of indices;
// - the types of the evaluation and tiler-side jobs into the output record, the first time.
// Behind a geometry stage the list is the stage's input, each element one primitive of the tessellation's output
// (a triangle, a line of an isoline, or a point), and the tiler-side job draws what the stage emits. In place of the
// tiler-side job's list it writes:
// - the index-stream slot of the evaluation stage's outputs over the list; or, of a draw whose geometry record names
//   a reorder job, which lists the stage's input after this job, the tessellation's input stream over the list, the
//   record's count of its indices and their first element 0, and the stride of the index-stream slot;
// - the geometry-stage job's workgroups, one for each primitive, of the stage's invocations, and the counting job's
//   of a stage that expands;
// - in the draw-parameters record the base 0 of the stage's input rows, no rows between instances (the list numbers
//   the vertices of all instances), and its workgroups in x and y;
// - of a stage that expands, its counters, cleared, and the expansion record; of another, the last link's buffers for
//   every vertex that its invocations emit, the list of their indices (filled with restart indices behind a reorder
//   job), and the tiler job and each layer's copy of it, as the draw-group program writes them of a draw without
//   tessellation.
// A draw without such vertices and indices, with sums that did not fit in 32 bits, whose memory has no room for it,
// or without a buffer for its positions gets empty jobs after this one, the geometry stage's too, and nothing else is
// written; a later run that can draw it gives them their types back. Behind a geometry stage the stage's counts are
// checked before the draw takes any memory: a draw that they make empty takes none. One invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = TESS_ALLOCATOR_OUTPUT, std430) buffer Output { uint outputWords[]; };
layout(set = 0, binding = TESS_ALLOCATOR_COUNTS, rg32ui) uniform readonly uimage2D counts;
layout(set = 0, binding = TESS_ALLOCATOR_TOTALS, rgba32ui) uniform readonly uimage2D totals;

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Descriptors { uvec4 d[]; };

// The job that the functions of job_words.glsl read and write.
Words jobWords;
#define job jobWords.w

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;
#include "elements.glsl"
#include "job_words.glsl"
#include "attribute_buffers.glsl"

// subpass_memory.glsl takes from `subpass`, the record that the output word after the first names.
Words subpassRecord;
#define subpass subpassRecord.w
#include "subpass_memory.glsl"
#include "job_outputs.glsl"
#ifdef FEEDS_GEOMETRY
#include "sums.glsl"
#include "geometry_outputs.glsl"
#endif

uvec2 outputAddress(uint word) { return uvec2(outputWords[word], outputWords[word + 1u]); }

struct Chain {
  uvec2 pass3Index, pass3Point, pass4Index, pass4Point, evaluation, tiler;
};

Chain chainOf(Words record) {
  Chain chain;
  chain.pass3Index = wordsAddress(record, TESS_RECORD_PASS3_INDEX_JOB);
  chain.pass3Point = wordsAddress(record, TESS_RECORD_PASS3_POINT_JOB);
  chain.pass4Index = outputAddress(TESS_OUTPUT_PASS4_INDEX_JOB);
  chain.pass4Point = outputAddress(TESS_OUTPUT_PASS4_POINT_JOB);
  chain.evaluation = outputAddress(TESS_OUTPUT_EVALUATION_JOB);
  chain.tiler = outputAddress(TESS_OUTPUT_TILER_JOB);
  return chain;
}

// The types of the evaluation and tiler-side jobs as the commands wrote them, kept the first time.
uvec2 jobTypes(Chain chain) {
  uint kept = outputWords[TESS_OUTPUT_JOB_TYPES];
  if (kept != 0u) return uvec2(fieldOf(kept, KEPT_STAGE_JOB_TYPE), fieldOf(kept, KEPT_TILER_SIDE_JOB_TYPE));
  jobWords = Words(chain.evaluation);
  uvec2 types = uvec2(getField(0u, JOB_TYPE), 0u);
  jobWords = Words(chain.tiler);
  types.y = getField(0u, JOB_TYPE);
  outputWords[TESS_OUTPUT_JOB_TYPES] =
      withField(withField(0u, KEPT_STAGE_JOB_TYPE, types.x), KEPT_TILER_SIDE_JOB_TYPE, types.y);
  return types;
}

void cancelChain(Chain chain) {
#ifdef FEEDS_GEOMETRY
  cancelGeometry(Words(wordsAddress(Words(outputAddress(TESS_OUTPUT_RECORD)), TESS_RECORD_GEOMETRY)));
#endif
  cancelAt(chain.pass3Index);
  cancelAt(chain.pass3Point);
  cancelAt(chain.pass4Index);
  cancelAt(chain.pass4Point);
  cancelAt(chain.evaluation);
  cancelAt(chain.tiler);
}

// Points the second link's buffers of `kind` at `address`.
void describeLink(Words record, uint kind, uvec2 address, uint bytes) {
  Descriptors buffers = Descriptors(wordsAddress(record, TESS_RECORD_VARYING_BUFFERS));
  Words kinds = Words(wordsAddress(record, TESS_RECORD_VARYING_KINDS));
  for (uint slot = 0u; slot < record.w[TESS_RECORD_VARYING_SLOTS]; ++slot) {
    if (kinds.w[slot] == kind) buffers.d[slot] = describe(buffers.d[slot], address, bytes);
  }
}

#ifdef FEEDS_GEOMETRY
const bool feedsGeometry = true;

// Points the index-stream slot of the evaluation stage's outputs, which the geometry stage reads its input through,
// at `indices` indices from `list`, each element `stride` bytes; behind a reorder job only the stride, since the job
// points it at its own list.
void describeStageInput(bool reordered, uvec2 list, uint indices, uint stride) {
  Descriptors buffers = Descriptors(outputAddress(TESS_OUTPUT_VARYING_BUFFERS));
  Words kinds = Words(outputAddress(TESS_OUTPUT_VARYING_KINDS));
  for (uint slot = 0u; slot < outputWords[TESS_OUTPUT_VARYING_SLOTS]; ++slot) {
    if (kinds.w[slot] != VARYING_KIND_INDEX_STREAM) continue;
    uvec4 descriptor = reordered ? buffers.d[slot] : describe(buffers.d[slot], list, indices * 4u);
    setBufferField(descriptor, BUFFER_TYPE, BUFFER_TYPE_LINEAR);
    setBufferField(descriptor, BUFFER_STRIDE, stride);
    buffers.d[slot] = descriptor;
  }
}

// The geometry stage over the `indices` of the tessellation's list: its primitives, their invocations and the layers
// that they draw into.
struct Stage {
  Words geometry;
  uint corners, primitives, runs, layers;
};

Stage stageOf(Words record, uint indices) {
  Stage stage;
  stage.geometry = Words(wordsAddress(record, TESS_RECORD_GEOMETRY));
  stage.corners = cornersOfClass(stage.geometry.w[GEOMETRY_TOPOLOGY]);
  stage.primitives = indices / stage.corners;
  stage.runs = times(stage.primitives, stage.geometry.w[GEOMETRY_INVOCATIONS]);
  stage.layers = max(stage.geometry.w[GEOMETRY_LAYER_COUNT], 1u);
  return stage;
}

// Gives the stage's jobs a workgroup for each primitive of the `indices`; false when it has none, or when its
// invocations or what they emit do not fit. Before the draw takes any memory, so that one that the stage's counts
// make empty takes none.
bool sizeStage(Words record, uint indices) {
  Stage stage = stageOf(record, indices);
  return stage.primitives != 0u && stage.runs != NONE && emittedFits(stage.geometry, stage.runs, stage.layers) &&
         setStageGrids(stage.geometry, uvec3(stage.primitives, 1u, 1u));
}

// The geometry stage's jobs and records, over the `indices` of the tessellation's list, and the tiler-side job (of
// `tilerType`) and its layer copies, of a draw whose stage is sized; false when the draw's jobs are to be empty.
bool completeGeometry(Words record, Chain chain, uint tilerType, uvec2 list, uint indices) {
  Stage stage = stageOf(record, indices);
  Words geometry = stage.geometry;
  bool reordered = !isNull(wordsAddress(geometry, GEOMETRY_REORDER_JOB));
  uint corners = stage.corners, primitives = stage.primitives, runs = stage.runs, layers = stage.layers;
  Words parameters = Words(wordsAddress(geometry, GEOMETRY_DRAW_PARAMETERS));
  Emitted emitted;
  if (!takeEmittedRoom(geometry, parameters, runs, layers, emitted)) return false;
  describeStageInput(reordered, list, indices, corners * 4u);
  if (reordered) {
    Descriptors stream = Descriptors(wordsAddress(geometry, GEOMETRY_TESSELLATION_INPUT));
    stream.d[0] = describe(stream.d[0], list, indices * 4u);
    geometry.w[GEOMETRY_INPUT_COUNT] = indices;
    geometry.w[GEOMETRY_INPUT_FIRST] = 0u;
  }
  parameters.w[PARAMETERS_GEOMETRY_VERTEX_BASE] = 0u;
  parameters.w[PARAMETERS_GEOMETRY_INSTANCE_STRIDE] = 0u;
  parameters.w[PARAMETERS_GEOMETRY_GROUPS] = primitives;
  parameters.w[PARAMETERS_GEOMETRY_GROUPS + 1u] = 1u;
  if (!isNull(wordsAddress(geometry, GEOMETRY_EXPANSION))) {
    clearCounters(geometry, 0u, 1u);
    return true;
  }
  // The invocations that the reorder job leaves out write nothing into their part of the list.
  if (reordered) {
    for (uint i = 0u; i < emitted.indices; ++i) Words(advance(emitted.list, i * 4u)).w[0] = NONE;
  }
  return setLayerTilers(geometry, chain.tiler, tilerType, runs, layers, emitted);
}
#else
const bool feedsGeometry = false;
bool sizeStage(Words record, uint indices) { return true; }
#endif

void main() {
  Words record = Words(outputAddress(TESS_OUTPUT_RECORD));
  subpassRecord = Words(outputAddress(TESS_OUTPUT_MEMORY));
  Chain chain = chainOf(record);
  uvec2 types = jobTypes(chain);
  uint patches = imageLoad(counts, elementAt(0u)).x;
  uvec2 total = patches == 0u ? uvec2(0u) : imageLoad(totals, elementAt(0u)).xy;
  uint vertices = total.x, indices = total.y;
  uvec2 list, places, numbers;
  Outputs outputs;
  // The geometry stage's counts first: a draw that they make empty takes no memory.
  if (vertices == 0u || indices == 0u || vertices == NONE || indices == NONE || indices > NONE / 4u ||
      vertices > NONE / 4u || !sizeStage(record, indices) || !takeSubpassMemory(indices * 4u, list) ||
      !takeSubpassMemory(vertices * 4u, places) || !takeSubpassMemory(vertices * 4u, numbers) ||
      !allocateVaryings(outputAddress(TESS_OUTPUT_VARYING_BUFFERS), outputAddress(TESS_OUTPUT_VARYING_KINDS),
                        outputWords[TESS_OUTPUT_VARYING_SLOTS], 0u, vertices, outputs) ||
      (!feedsGeometry && isNull(outputs.positions))) {
    cancelChain(chain);
    return;
  }
  outputWords[TESS_OUTPUT_INDICES] = list.x;
  outputWords[TESS_OUTPUT_INDICES + 1u] = list.y;
  Descriptors area = Descriptors(wordsAddress(record, TESS_RECORD_WORK_AREA));
  area.d[TESS_AREA_INDICES] = describe(area.d[TESS_AREA_INDICES], list, indices * 4u);
  area.d[TESS_AREA_COORDINATES] = describe(area.d[TESS_AREA_COORDINATES], places, vertices * 4u);
  area.d[TESS_AREA_PRIMITIVES] = describe(area.d[TESS_AREA_PRIMITIVES], numbers, vertices * 4u);
  describeLink(record, VARYING_KIND_TESSELLATION_COORDINATE, places, vertices * 4u);
  describeLink(record, VARYING_KIND_PRIMITIVE_ID, numbers, vertices * 4u);

  setType(chain.pass3Index, JOB_TYPE_COMPUTE);
  setType(chain.pass3Point, JOB_TYPE_COMPUTE);
  setType(chain.pass4Index, JOB_TYPE_COMPUTE);
  setType(chain.pass4Point, JOB_TYPE_COMPUTE);
#ifdef SHADES_WITH_TILING
  jobWords = Words(chain.tiler);
  setAddress(INDEXED_VERTEX_DRAW, DRAW_POSITIONS, outputs.positions);
  setField(INDEXED_VERTEX_DRAW, DRAW_FIRST_VERTEX, 0u);
  bool drawn = setTilerList(chain.tiler, types.y, vertices, indices, list, outputs);
#elif defined(FEEDS_GEOMETRY)
  bool drawn = setJobGrid(chain.evaluation, types.x, uvec3(1u, vertices, 1u)) &&
               completeGeometry(record, chain, types.y, list, indices);
#else
  bool drawn = setJobGrid(chain.evaluation, types.x, uvec3(1u, vertices, 1u)) &&
               setTilerList(chain.tiler, types.y, vertices, indices, list, outputs);
#endif
  if (!drawn) cancelChain(chain);
}
