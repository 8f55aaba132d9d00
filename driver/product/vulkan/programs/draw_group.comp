#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Completes the jobs of a group of up to 64 draws, each time the chain runs: DRAWCALLS_JOB_DEFAULT, and
// DRAWCALLS_JOB_INDIRECT for groups with instanced, indirect or captured draws or several views. Workgroup (d, v)
// completes view v's jobs of the group's draw d.
//
// Reads: the draw record (draw_record), and through it the draw's parameters (a VkDrawIndirectCommand or a
// VkDrawIndexedIndirectCommand), the count of a draw of a count buffer's commands (draw_count_record), its indices,
// its attribute-buffer table, its attribute table with the offset table behind it, its varying-buffer table with the
// kinds of its slots; and the subpass's varying memory (varying_memory_record).
//
// Writes, for view v:
// - the invocations of the vertex job and of the tiler-side job: the vertices that the draw shades, one instance, or
//   as many instances as it draws when it is instanced (more than one instance, or a binding that advances by
//   instance), the instances then lying a padded count of vertices apart;
// - in the vertex stage's descriptor the first vertex shaded, the instance stride and the positions; in the fragment
//   side's the instance stride and the positions; in the tiler's primitive section the count of vertices or indices
//   less one, and for indices where they start and the bias that makes the lowest index vertex 0 of those shaded;
// - the index range of an indexed draw into the record: the lowest and highest index that is not a restart index;
//   the vertices shaded are those from the lowest to the highest, plus the vertex offset;
// - of an instanced draw, the attribute buffers: those that advance by vertex repeat every instance stride, those
//   that advance by instance divide by it; and the offsets of the attributes that advance by instance, which count
//   from the first instance;
// - the varying buffers of the view, taken from the subpass's varying memory, one element for each vertex shaded,
//   but for the slot of an index stream, which is the next stage's input; the point sizes into the tiler job when it
//   reads them from an array;
// - in the draw-parameters record the first vertex shaded and the first instance, which the shaders add to the vertex
//   and instance numbers of the jobs, which count from 0, and the draw's base vertex (its first vertex, or its vertex
//   offset) and base instance;
// - the jobs' types into the record's job_types, the first time.
// Everything else is left as it is.
//
// A draw makes its view's jobs empty, and writes nothing else of them, when its command lies beyond the count of a
// count buffer, when it draws no vertex or no instance, when its indices reach beyond the index buffer or all are
// restart indices, when its first vertex would lie outside the 32 bits of a vertex number, when its counts do not pack
// into the 32 bits of an invocation, when the varying memory has no room for its varyings, or when the view has no
// buffer for its positions. A later run that can draw it gives the jobs their types back.
//
// The index-mode selector picks one of twelve ways of reading the indices: their size, whether restart indices are
// skipped, and whether a vertex offset is added. A draw that the group's index_scan_record marks has its indices
// scanned by the index-scan pass, which ran before: its range is taken from the scan record, which is left "none
// found" for the next run.
//
// Built with AMPLIFIED, it is DRAWCALLS_JOB_TESSGEOM, which closes the groups that hold draws through a geometry
// stage, and completes their other draws as DRAWCALLS_JOB_INDIRECT does. Of a draw whose record names a
// geometry_record it reads the record, the pipeline's geometry_output_table and the last varying link's buffers,
// and writes:
// - the vertex job as for any draw, into the first varying link, whose slot for the index stream it leaves to the
//   stage's input; the first link needs no buffer for positions;
// - the stage's input: a list of 32-bit rows of the first link in subpass memory, the vertices of each primitive of
//   one instance in turn (for indices, each index less the lowest), and the index-stream slot of the draw's copy of
//   the first link's buffers over it, each element one primitive's rows;
// - the geometry-stage job's workgroups: one for each primitive and instance, of the stage's invocations;
// - in the draw-parameters record the list that the stage emits its indices into, the base 0 of its input rows, the
//   rows of one instance, and its workgroups in x and y;
// - the last link's buffers, for every vertex that the stage's invocations emit, and the list of their indices;
// - the tiler job and each layer's copy of it: the vertices emitted, their positions, and the indices of its layer
//   (the last layer of the framebuffer takes the indices of the layers beyond it), a copy with none made empty.
// Of a draw whose geometry record names a reorder job, which lists the stage's input after this program, it writes
// instead the indices (or vertices) that the job reads, from which element of its input, and the stride of the
// first link's index-stream slot, which the job points at its list; of an indexed draw also the record's index-buffer
// input, over the draw's indices from the block that holds its first, which may lie beyond 32 bits of bytes into the
// buffer; the stage's input rows are the draw's indices less the lowest; everything is sized for as many primitives
// as the draw's vertices make without restarts, and the emitted list is filled with restart indices where the
// invocations that the job leaves out would have written.
// The jobs of such a draw are made empty when the stage's input has no whole primitive, when its input rows, the
// indices that the reorder job reads or what the stage emits do not fit in 32 bits, or when the memory has no room for
// them.
//
// Of a draw whose record names a tessellation_record (and no geometry record), it writes:
// - the vertex job as for any draw, into the first varying link, whose slot for the index stream it leaves to the
//   control stage's input;
// - the control stage's input: a list of 32-bit rows of the first link in subpass memory, the control points of each
//   whole patch of one instance in turn (for indices, each index less the lowest), and the index-stream slot of the
//   draw's copy of the first link's buffers over it, each element one row;
// - the control job's workgroups: one for each patch and instance;
// - in the draw-parameters record the bias 0 of the control stage's rows, the rows of one instance, and the patches
//   of one instance;
// - the second link's buffers (the record's copy), of each patch for the kinds that a patch has, of each control
//   point for the others; the work area's levels and bounding boxes over their buffers, its counts (the patches of
//   every instance, and of one), and the memory of the sums over the patches, their blocks and groups, and of the
//   totals;
// - the internal jobs up to the allocator their types back, and the types of the evaluation and tiler-side jobs into
//   the draw's tessellation_output, the first time, for the allocator.
// Its jobs, the tessellation chain's too, are made empty when it has no whole patch, when what the patches take does
// not fit in 32 bits, or when the memory has no room for it.
//
// A draw through either stage completes the stage before its vertices take memory, and checks what a geometry stage
// emits before its input takes any: one that the stage's counts make empty takes none, and leaves the subpass's memory
// to the draws that can use it.

#include "definitions.glsl"

layout(local_size_x = DRAW_GROUP_WORKGROUP_SIZE) in;
layout(set = 0, binding = DRAW_GROUP_SUBPASS, std430) buffer Subpass { uint subpass[]; };
layout(set = 0, binding = DRAW_GROUP_DRAWS, std430) buffer Draws { uint draws[]; };
layout(set = 0, binding = DRAW_GROUP_SCANS, std430) buffer Scans { uint scans[]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Descriptors { uvec4 d[]; };

// The job that the functions of job_words.glsl read and write.
Words jobWords;
#define job jobWords.w

#include "addresses.glsl"

const uint NONE = 0xFFFFFFFFu;
#include "job_words.glsl"
#include "attribute_buffers.glsl"
#include "padded_counts.glsl"
#include "subpass_memory.glsl"
#include "sums.glsl"

const uint MAX_PERIOD = 1u << 31;
const uint QUAD = 4u;
// An instanced draw's instances lie a padded count apart, which is at most 2^30.
const uint MAX_PADDED_VERTICES = (1u << 30) - QUAD;

#include "job_outputs.glsl"
#include "draw_records.glsl"
#include "index_scans.glsl"

// What the draw shades: the first vertex and how many; none when they do not lie within 32 bits.
uvec2 shadedVertices(Draw draw, uint lowest, uint highest) {
  if (!draw.indexed) return uvec2(draw.first, draw.count);
  if (!draw.inBuffer || lowest > highest) return uvec2(0u);
  uint offset = uint(draw.vertexOffset), carry, last;
  uint first = uaddCarry(lowest, offset, carry);
  // Adding a negative offset carries unless the vertex falls below 0.
  bool below = draw.vertexOffset < 0 ? carry == 0u : carry != 0u;
  last = uaddCarry(highest, offset, carry);
  bool beyond = draw.vertexOffset < 0 ? carry == 0u : carry != 0u;
  if (below || beyond) return uvec2(0u);
  return uvec2(first, highest - lowest + 1u);
}

// ---- The jobs of a view

struct Jobs {
  uvec2 vertex;  // 0 without a separate vertex job.
  uvec2 tiler;   // The tiler job or the indexed-vertex job.
  uvec2 vertexDraw;
};

Jobs viewJobs(uint record, uint view) {
  Jobs jobs;
  jobs.vertex = recordAddress(record, RECORD_VERTEX_JOB);
  jobs.tiler = recordAddress(record, RECORD_TILER_JOB);
  jobWords = Words(jobs.tiler);
  bool indexedVertex = getField(0u, JOB_TYPE) == JOB_TYPE_INDEXED_VERTEX ||
                       fieldOf(draws[record + RECORD_JOB_TYPES], KEPT_TILER_SIDE_JOB_TYPE) == JOB_TYPE_INDEXED_VERTEX;
  jobs.tiler = advance(jobs.tiler, view * (indexedVertex ? VIEW_INDEXED_VERTEX_JOB_BYTES : VIEW_TILER_JOB_BYTES));
  if (!isNull(jobs.vertex)) {
    jobs.vertex = advance(jobs.vertex, view * VIEW_VERTEX_JOB_BYTES);
    jobs.vertexDraw = advance(jobs.vertex, COMPUTE_DRAW * 4u);
  } else {
    jobs.vertexDraw = advance(jobs.tiler, INDEXED_VERTEX_DRAW * 4u);
  }
  return jobs;
}

// The types of the jobs as the commands wrote them, kept in the record the first time.
uvec2 jobTypes(uint record, Jobs jobs) {
  uint kept = draws[record + RECORD_JOB_TYPES];
  if (kept != 0u) return uvec2(fieldOf(kept, KEPT_STAGE_JOB_TYPE), fieldOf(kept, KEPT_TILER_SIDE_JOB_TYPE));
  uvec2 types = uvec2(0u);
  if (!isNull(jobs.vertex)) {
    jobWords = Words(jobs.vertex);
    types.x = getField(0u, JOB_TYPE);
  }
  jobWords = Words(jobs.tiler);
  types.y = getField(0u, JOB_TYPE);
  draws[record + RECORD_JOB_TYPES] =
      withField(withField(0u, KEPT_STAGE_JOB_TYPE, types.x), KEPT_TILER_SIDE_JOB_TYPE, types.y);
  return types;
}

void cancelJobs(Jobs jobs) {
  if (!isNull(jobs.vertex)) {
    jobWords = Words(jobs.vertex);
    cancelJob(0u);
  }
  jobWords = Words(jobs.tiler);
  cancelJob(0u);
}

// The jobs shade `vertices` of `instances`, the tiler job too unless a stage comes between them; false, with the jobs
// empty, when no invocation holds them.
bool setGrids(Jobs jobs, uvec2 types, uint vertices, uint instances, bool tiles) {
  uvec3 groups = uvec3(1u, vertices, instances);
  if (!isNull(jobs.vertex) && !setJobGrid(jobs.vertex, types.x, groups)) return false;
  return !tiles || setJobGrid(jobs.tiler, types.y, groups);
}

// ---- Vertex input of an instanced draw

bool advancesByInstance(uvec4 descriptor) {
  uint type = bufferField(descriptor, BUFFER_TYPE);
  return type == BUFFER_TYPE_SHIFT || type == BUFFER_TYPE_MAGIC;
}

bool hasInstanceBuffers(uint record) {
  Descriptors buffers = Descriptors(recordAddress(record, RECORD_ATTRIBUTE_BUFFERS));
  for (uint slot = 0u; slot < draws[record + RECORD_ATTRIBUTE_BUFFER_COUNT]; ++slot) {
    if (advancesByInstance(buffers.d[slot])) return true;
  }
  return false;
}

// Of an instanced draw, buffers that advance by vertex repeat every `code` vertices, and those that advance by
// instance divide by it. Of a draw without instances, those that advance by vertex are plain again.
void setInstanceBuffers(uint record, bool instanced, uint code) {
  Descriptors buffers = Descriptors(recordAddress(record, RECORD_ATTRIBUTE_BUFFERS));
  uint count = draws[record + RECORD_ATTRIBUTE_BUFFER_COUNT];
  for (uint slot = 0u; slot < count; ++slot) {
    uvec4 descriptor = buffers.d[slot];
    uint type = bufferField(descriptor, BUFFER_TYPE);
    if (type == BUFFER_TYPE_LINEAR || type == BUFFER_TYPE_MODULUS) {
      setBufferField(descriptor, BUFFER_TYPE, instanced ? BUFFER_TYPE_MODULUS : BUFFER_TYPE_LINEAR);
      setBufferField(descriptor, BUFFER_MODULUS, code);
      buffers.d[slot] = descriptor;
    } else if (advancesByInstance(descriptor) && slot + 1u < count) {
      uvec4 continuation = buffers.d[slot + 1u];
      uint divisor = max(bufferField(continuation, BUFFER_DIVISOR), 1u);
      setBufferField(descriptor, BUFFER_TYPE, BUFFER_TYPE_MAGIC);
      divideBy(min(times(divisor, decodePadded(code)), MAX_PERIOD), descriptor, continuation);
      buffers.d[slot] = descriptor;
      buffers.d[++slot] = continuation;
    }
  }
}

// The GPU adds the first vertex to the elements of every attribute, also of those that advance by instance, which
// are to count from the first instance.
void setInstanceOffsets(uint record, uint firstVertex, uint firstInstance) {
  Descriptors buffers = Descriptors(recordAddress(record, RECORD_ATTRIBUTE_BUFFERS));
  uvec2 table = recordAddress(record, RECORD_ATTRIBUTES);
  Words attributes = Words(table);
  uint locations = draws[record + RECORD_LOCATION_COUNT];
  Words offsets = Words(advance(table, locations * ATTRIBUTE_BYTES));
  for (uint location = 0u; location < locations; ++location) {
    uint word = location * (ATTRIBUTE_BYTES / 4u);
    uint slot = fieldOf(attributes.w[word], ATTRIBUTE_BUFFER);
    if (!advancesByInstance(buffers.d[slot])) continue;
    uint entry = location * (OFFSET_ENTRY_BYTES / 4u);
    uint base = offsets.w[entry + OFFSET_ENTRY_BASE], stride = offsets.w[entry + OFFSET_ENTRY_STRIDE];
    attributes.w[word + wordOf(ATTRIBUTE_OFFSET)] = base + stride * (firstInstance - firstVertex);
  }
}

bool allocateDrawVaryings(uint record, uint view, uint elements, out Outputs outputs) {
  return allocateVaryings(recordAddress(record, RECORD_VARYING_BUFFERS), recordAddress(record, RECORD_VARYING_KINDS),
                          draws[record + RECORD_VARYING_SLOTS], view, elements, outputs);
}

#ifdef AMPLIFIED
// ---- The geometry stage

#include "geometry_outputs.glsl"

// Points the index-stream slot of the draw's copy of the first link's buffers at `rows` rows from `stream`, each
// element `stride` bytes; behind a reorder job only the stride, since the job points it at its list.
void describeIndexStream(uint record, bool reordered, uvec2 stream, uint rows, uint stride) {
  Descriptors buffers = Descriptors(recordAddress(record, RECORD_VARYING_BUFFERS));
  Words kinds = Words(recordAddress(record, RECORD_VARYING_KINDS));
  for (uint slot = 0u; slot < draws[record + RECORD_VARYING_SLOTS]; ++slot) {
    if (kinds.w[slot] != VARYING_KIND_INDEX_STREAM) continue;
    uvec4 descriptor = buffers.d[slot];
    descriptor.x = withField(reordered ? descriptor.x : stream.x, BUFFER_TYPE, BUFFER_TYPE_LINEAR);
    if (!reordered) {
      descriptor.y = bitfieldInsert(descriptor.y, stream.y, 0, int(BUFFER_ADDRESS_UPPER_BITS));
      setBufferField(descriptor, BUFFER_SIZE, rows * 4u);
    }
    setBufferField(descriptor, BUFFER_STRIDE, stride);
    buffers.d[slot] = descriptor;
  }
}

// The reorder job reads an indexed draw's indices through a descriptor whose size has 32 bits, which reaches no
// further than 4 GiB from its base: the descriptor starts at the block that holds the draw's first index, however far
// into the buffer that lies, and covers the draw's indices. Their bytes from that block, or NONE when they do not
// fit 32 bits.
uint reorderedIndexBytes(Draw draw, uint size) {
  uint bytes = times(draw.count, size), within = draw.indices.x % BUFFER_ALIGNMENT;
  return bytes == NONE || bytes > NONE - within ? NONE : within + bytes;
}

void describeReorderedIndices(Words geometry, Draw draw, uint size) {
  Descriptors indices = Descriptors(wordsAddress(geometry, GEOMETRY_INDEX_BUFFER_INPUT));
  uint within = draw.indices.x % BUFFER_ALIGNMENT;
  indices.d[0] =
      describe(indices.d[0], uvec2(draw.indices.x - within, draw.indices.y), reorderedIndexBytes(draw, size));
  geometry.w[GEOMETRY_INPUT_FIRST] = within / size;
}

// The stage's jobs and records of a draw whose vertex job is complete, shading `instances` of which each takes
// `instanceRows` rows; false when the draw's jobs are to be empty. The reorder job, when the draw has one, lists the
// primitives after this program: everything here is sized for as many as its vertices can make. A stage that
// expands its primitives gets its counters here, and the memory for what it emits from its allocation job.
bool completeGeometry(uint record, Draw draw, Jobs jobs, uvec2 types, uint lowest, uint instances, uint instanceRows) {
  Words geometry = Words(recordAddress(record, RECORD_GEOMETRY));
  bool reordered = !isNull(wordsAddress(geometry, GEOMETRY_REORDER_JOB));
  bool expands = !isNull(wordsAddress(geometry, GEOMETRY_EXPANSION));
  uint topology = geometry.w[GEOMETRY_TOPOLOGY], corners = cornersOfClass(topology);
  // As many as the reorder job lists when no restart cuts them.
  uint primitives = primitivesOfClass(topology, draw.count);
  uint invocations = geometry.w[GEOMETRY_INVOCATIONS];
  uint layers = max(geometry.w[GEOMETRY_LAYER_COUNT], 1u);
  uint runs = times(times(primitives, instances), invocations);
  // The rows of the input, in bytes, must fit 32 bits as the emitted indices' do; so must the indices that the reorder
  // job reads.
  uint rows = reordered ? 0u : times(primitives, corners);
  uint size = draws[record + RECORD_INDEX_SIZE];
  bool describesIndices = reordered && draw.indexed && !isNull(wordsAddress(geometry, GEOMETRY_INDEX_BUFFER_INPUT));
  if (primitives == 0u || runs == NONE || rows > NONE / 4u ||
      (describesIndices && reorderedIndexBytes(draw, size) == NONE) ||
      !setStageGrids(geometry, uvec3(primitives, instances, 1u)) || !emittedFits(geometry, runs, layers))
    return false;
  uvec2 stream;
  if (!reordered && !takeSubpassMemory(rows * 4u, stream)) return false;
  Words parameters = Words(recordAddress(record, RECORD_DRAW_PARAMETERS));
  Emitted emitted;
  if (!takeEmittedRoom(geometry, parameters, runs, layers, emitted)) return false;

  // Each element of the input holds one primitive's rows; an element of six holds two of three.
  describeIndexStream(record, reordered, stream, rows, 4u * (corners == 6u ? 3u : corners));
  // The workgroup lists the rows once complete() has returned; behind the reorder job, which lists the primitives
  // from the draw's own indices, it fills the emitted list with restarts where the invocations that the reorder job
  // leaves out would have written. It also clears the counters of a stage that expands.
  bool restarts = reordered && !expands;
  uvec2 listed = restarts ? emitted.list : stream;
  geometry.w[GEOMETRY_LISTED] = listed.x;
  geometry.w[GEOMETRY_LISTED + 1u] = listed.y;
  geometry.w[GEOMETRY_LISTED_COUNT] = restarts ? emitted.indices : rows;
  geometry.w[GEOMETRY_INPUT_COUNT] = draw.count;
  geometry.w[GEOMETRY_INPUT_FIRST] = draw.indexed ? draws[record + RECORD_INDEX_BLOCK_OFFSET] / size + draw.first : 0u;
  if (describesIndices) describeReorderedIndices(geometry, draw, size);

  parameters.w[PARAMETERS_GEOMETRY_VERTEX_BASE] = reordered && draw.indexed ? 0u - lowest : 0u;
  parameters.w[PARAMETERS_GEOMETRY_INSTANCE_STRIDE] = instanceRows;
  parameters.w[PARAMETERS_GEOMETRY_GROUPS] = primitives;
  parameters.w[PARAMETERS_GEOMETRY_GROUPS + 1u] = instances;
  return expands || setLayerTilers(geometry, jobs.tiler, types.y, runs, layers, emitted);
}

// What complete() has found room for, which the group's workgroup shares out: the rows of the stage's input, for
// indices each less the lowest, the first row's, otherwise the vertices in order; or, behind a reorder job, restart
// indices; and the counters of a stage that expands, cleared.
void writeListed(uint record) {
  bool tessellated = !isNull(recordAddress(record, RECORD_TESSELLATION));
  if (!tessellated && isNull(recordAddress(record, RECORD_GEOMETRY))) return;
  Words stage = Words(recordAddress(record, tessellated ? RECORD_TESSELLATION : RECORD_GEOMETRY));
  Words listed = Words(wordsAddress(stage, tessellated ? TESS_RECORD_LISTED : GEOMETRY_LISTED));
  uint count = stage.w[tessellated ? TESS_RECORD_LISTED_COUNT : GEOMETRY_LISTED_COUNT];
  bool reordered = !tessellated && !isNull(wordsAddress(stage, GEOMETRY_REORDER_JOB));
  Draw draw = readDraw(record);
  uint size = draws[record + RECORD_INDEX_SIZE], lowest = draws[record + RECORD_INDEX_RANGE];
  for (uint i = gl_LocalInvocationIndex; i < count; i += gl_WorkGroupSize.x)
    listed.w[i] = reordered ? NONE : draw.indexed ? indexAt(draw.indices, i, size) - lowest : i;
  if (tessellated) return;
  clearCounters(stage, gl_LocalInvocationIndex, gl_WorkGroupSize.x);
}

// ---- The tessellation stages

// The jobs of the chain from the control job to the evaluation job; the tiler-side job is the draw's.
const uint STAGE_JOBS = 6u;
const uint stageJobWords[STAGE_JOBS] = uint[](TESS_RECORD_CONTROL_JOB, TESS_RECORD_PASS1_JOB, TESS_RECORD_PATCH_JOB,
                                         TESS_RECORD_BLOCK_JOB, TESS_RECORD_SUM_JOB, TESS_RECORD_ALLOCATOR_JOB);

Words tessellationOutput(Words tessellation) { return Words(wordsAddress(tessellation, TESS_RECORD_OUTPUT)); }

void cancelTessellation(Words tessellation) {
  // Nothing reads the control stage's input.
  tessellation.w[TESS_RECORD_LISTED_COUNT] = 0u;
  for (uint stage = 0u; stage < STAGE_JOBS; ++stage) cancelAt(wordsAddress(tessellation, stageJobWords[stage]));
  cancelAt(wordsAddress(tessellation, TESS_RECORD_PASS3_INDEX_JOB));
  cancelAt(wordsAddress(tessellation, TESS_RECORD_PASS3_POINT_JOB));
  Words outputRecord = tessellationOutput(tessellation);
  cancelAt(wordsAddress(outputRecord, TESS_OUTPUT_PASS4_INDEX_JOB));
  cancelAt(wordsAddress(outputRecord, TESS_OUTPUT_PASS4_POINT_JOB));
  cancelAt(wordsAddress(outputRecord, TESS_OUTPUT_EVALUATION_JOB));
}

// The allocator gives the evaluation and tiler-side jobs their types back, as the commands wrote them: kept before
// anything here can make them empty.
void keepEvaluationTypes(Words tessellation, uvec2 types) {
  Words outputRecord = tessellationOutput(tessellation);
  if (outputRecord.w[TESS_OUTPUT_JOB_TYPES] != 0u) return;
  jobWords = Words(wordsAddress(outputRecord, TESS_OUTPUT_EVALUATION_JOB));
  outputRecord.w[TESS_OUTPUT_JOB_TYPES] =
      withField(withField(0u, KEPT_STAGE_JOB_TYPE, getField(0u, JOB_TYPE)), KEPT_TILER_SIDE_JOB_TYPE, types.y);
}

bool isPerPatch(uint kind) {
  return kind == VARYING_KIND_PACKED_PER_PATCH || kind == VARYING_KIND_TESSELLATION_LEVELS ||
         kind == VARYING_KIND_BOUNDING_BOX;
}

// The control stage's outputs in the second link: `patches` elements for the kinds of a patch, `points` for the
// others; the coordinates and patches of the evaluated vertices are the allocator's. The work area reads the levels
// and the boxes where the stage writes them. False when the memory has no room.
bool allocateControlOutputs(Words tessellation, Descriptors area, uint patches, uint points) {
  Descriptors buffers = Descriptors(wordsAddress(tessellation, TESS_RECORD_VARYING_BUFFERS));
  Words kinds = Words(wordsAddress(tessellation, TESS_RECORD_VARYING_KINDS));
  for (uint slot = 0u; slot < tessellation.w[TESS_RECORD_VARYING_SLOTS]; ++slot) {
    uint kind = kinds.w[slot];
    if (kind == VARYING_KIND_NONE || kind == VARYING_KIND_INDEX_STREAM ||
        kind == VARYING_KIND_TESSELLATION_COORDINATE || kind == VARYING_KIND_PRIMITIVE_ID)
      continue;
    uvec4 descriptor = buffers.d[slot];
    uint bytes = times(isPerPatch(kind) ? patches : points, bufferField(descriptor, BUFFER_STRIDE));
    uvec2 address;
    if (!takeSubpassMemory(bytes, address)) return false;
    descriptor = describe(descriptor, address, bytes);
    buffers.d[slot] = descriptor;
    if (kind == VARYING_KIND_TESSELLATION_LEVELS) area.d[TESS_AREA_LEVELS] = descriptor;
    if (kind == VARYING_KIND_BOUNDING_BOX) area.d[TESS_AREA_BOX] = descriptor;
  }
  return true;
}

// Points the work area's buffer at `elements` new elements of `size` bytes; false when the memory has no room.
bool giveWorkArea(Descriptors area, uint slot, uint elements, uint size, out uvec2 address) {
  uint bytes = times(elements, size);
  if (!takeSubpassMemory(bytes, address)) return false;
  area.d[slot] = describe(area.d[slot], address, bytes);
  return true;
}

// The control job and the memory of a draw whose vertex job is complete, shading `instances` of which each takes
// `instanceRows` rows; false when the draw's jobs are to be empty.
bool completeTessellation(uint record, Draw draw, uint instances, uint instanceRows) {
  Words tessellation = Words(recordAddress(record, RECORD_TESSELLATION));
  Descriptors area = Descriptors(wordsAddress(tessellation, TESS_RECORD_WORK_AREA));
  uint patchSize = max(tessellation.w[TESS_RECORD_PATCH_SIZE], 1u);
  uint patches = draw.count / patchSize, rows = patches * patchSize;
  uint total = times(patches, instances);
  uint points = times(total, tessellation.w[TESS_RECORD_CONTROL_VERTICES]);
  uint blocks = (total + PATCHES_PER_BLOCK - 1u) / PATCHES_PER_BLOCK;
  uint groups = (blocks + BLOCKS_PER_GROUP - 1u) / BLOCKS_PER_GROUP;
  uvec2 stream, counts, sums;
  if (patches == 0u || total == NONE || points == NONE || rows > NONE / 4u ||
      !setJobGrid(wordsAddress(tessellation, TESS_RECORD_CONTROL_JOB), JOB_TYPE_COMPUTE,
                  uvec3(patches, instances, 1u)) ||
      !takeSubpassMemory(rows * 4u, stream) || !allocateControlOutputs(tessellation, area, total, points) ||
      !giveWorkArea(area, TESS_AREA_COUNTS, 1u, TESS_COUNTS_BYTES, counts) ||
      !giveWorkArea(area, TESS_AREA_PATCH_SUMS, total, TESS_SUMS_BYTES, sums) ||
      !giveWorkArea(area, TESS_AREA_BLOCK_SUMS, blocks, TESS_SUMS_BYTES, sums) ||
      !giveWorkArea(area, TESS_AREA_GROUP_SUMS, groups, TESS_SUMS_BYTES, sums) ||
      !giveWorkArea(area, TESS_AREA_TOTALS, 1u, TESS_SUMS_BYTES, sums))
    return false;
  Words patchCounts = Words(counts);
  patchCounts.w[TESS_COUNTS_PATCHES] = total;
  patchCounts.w[TESS_COUNTS_PATCHES_PER_INSTANCE] = patches;
  for (uint stage = 1u; stage < STAGE_JOBS; ++stage)
    setType(wordsAddress(tessellation, stageJobWords[stage]), JOB_TYPE_COMPUTE);

  describeIndexStream(record, false, stream, rows, 4u);
  tessellation.w[TESS_RECORD_LISTED] = stream.x;
  tessellation.w[TESS_RECORD_LISTED + 1u] = stream.y;
  tessellation.w[TESS_RECORD_LISTED_COUNT] = rows;
  Words parameters = Words(recordAddress(record, RECORD_DRAW_PARAMETERS));
  parameters.w[PARAMETERS_CONTROL_ROW_BIAS] = 0u;
  parameters.w[PARAMETERS_CONTROL_INSTANCE_STRIDE] = instanceRows;
  parameters.w[PARAMETERS_PATCHES_PER_INSTANCE] = patches;
  return true;
}
#endif

// Empties the draw's jobs, its stages' too.
#ifdef AMPLIFIED
void cancelDraw(uint record, Jobs jobs) {
  if (!isNull(recordAddress(record, RECORD_GEOMETRY))) cancelGeometry(Words(recordAddress(record, RECORD_GEOMETRY)));
  if (!isNull(recordAddress(record, RECORD_TESSELLATION)))
    cancelTessellation(Words(recordAddress(record, RECORD_TESSELLATION)));
  cancelJobs(jobs);
}
#else
#define cancelDraw(record, jobs) cancelJobs(jobs)
#endif

// ---- Completion

// What the shaders add to the numbers of the vertices and instances of the jobs, and the draw's base vertex and base
// instance, which only the GPU reads of an indirect draw.
void setNumberBases(uint record, Draw draw, uint firstVertex) {
  Words parameters = Words(recordAddress(record, RECORD_DRAW_PARAMETERS));
  parameters.w[PARAMETERS_VERTEX_BASE] = firstVertex;
  parameters.w[PARAMETERS_INSTANCE_BASE] = draw.firstInstance;
  parameters.w[PARAMETERS_BASE_VERTEX] = draw.indexed ? uint(draw.vertexOffset) : draw.first;
  parameters.w[PARAMETERS_BASE_INSTANCE] = draw.firstInstance;
}

void complete(uint record, uint view) {
  Draw draw = readDraw(record);
#ifdef AMPLIFIED
  // No rows until the stage's input has its room.
  if (!isNull(recordAddress(record, RECORD_GEOMETRY)))
    Words(recordAddress(record, RECORD_GEOMETRY)).w[GEOMETRY_LISTED_COUNT] = 0u;
  bool tessellated = !isNull(recordAddress(record, RECORD_TESSELLATION));
  if (tessellated) Words(recordAddress(record, RECORD_TESSELLATION)).w[TESS_RECORD_LISTED_COUNT] = 0u;
#endif
  Jobs jobs = viewJobs(record, view);
  uvec2 types = jobTypes(record, jobs);
#ifdef AMPLIFIED
  if (tessellated) keepEvaluationTypes(Words(recordAddress(record, RECORD_TESSELLATION)), types);
#endif
  if (beyondCount(record)) {
    cancelDraw(record, jobs);
    return;
  }
  uvec2 range = uvec2(draws[record + RECORD_INDEX_RANGE], draws[record + RECORD_INDEX_RANGE + 1u]);
  // A view after the first reads the range while the first view's workgroup scans into it, and finds it again alone.
  if (view != 0u && draw.indexed && draw.inBuffer) {
    range = scanBySelector(int(draws[record + RECORD_INDEX_MODE]), 0u, 1u, draw.indices, draw.count,
                           draws[record + RECORD_RESTART_INDEX]);
  }
  uint lowest = range.x, highest = range.y;
  uvec2 shaded = shadedVertices(draw, lowest, highest);
  uint vertices = shaded.y;
  bool instanced = draw.instances != 1u || hasInstanceBuffers(record);
#ifdef AMPLIFIED
  bool staged = tessellated || !isNull(recordAddress(record, RECORD_GEOMETRY));
#else
  bool staged = false;
#endif
  if (draw.count == 0u || draw.instances == 0u || vertices == 0u || (instanced && vertices > MAX_PADDED_VERTICES) ||
      !setGrids(jobs, types, vertices, instanced ? draw.instances : 1u, !staged)) {
    cancelDraw(record, jobs);
    return;
  }
  uint code = instanced ? encodePadded(max(vertices, 2u) - max(vertices, 2u) % QUAD + QUAD) : 0u;
  uint elements = instanced ? times(draw.instances, decodePadded(code)) : vertices;
#ifdef AMPLIFIED
  // The stage first: a draw whose stage has nothing to run, or whose counts do not fit, takes no memory for vertices
  // that nothing would read.
  if (staged) {
    uint instances = instanced ? draw.instances : 1u, instanceRows = instanced ? decodePadded(code) : 0u;
    bool completed = elements != NONE &&
                     (tessellated ? completeTessellation(record, draw, instances, instanceRows)
                                  : completeGeometry(record, draw, jobs, types, draw.indexed ? lowest : 0u, instances,
                                                     instanceRows));
    if (!completed) {
      cancelDraw(record, jobs);
      return;
    }
  }
#endif
  Outputs outputs;
  // Without a buffer for its positions the view's vertices would be written nowhere, unless a stage follows.
  if (elements == NONE || !allocateDrawVaryings(record, view, elements, outputs) ||
      (!staged && isNull(outputs.positions))) {
    cancelDraw(record, jobs);
    return;
  }
  if (view == 0u) setInstanceBuffers(record, instanced, code);
  if (instanced && view == 0u) setInstanceOffsets(record, shaded.x, draw.firstInstance);
  if (view == 0u) setNumberBases(record, draw, shaded.x);

  jobWords = Words(jobs.vertexDraw);
  setField(0u, DRAW_FIRST_VERTEX, shaded.x);
  setField(0u, DRAW_INSTANCE_STRIDE, code);
  setAddress(0u, DRAW_POSITIONS, outputs.positions);
  if (staged) return;

  jobWords = Words(jobs.tiler);
  setField(TILER_DRAW, DRAW_INSTANCE_STRIDE, code);
  setAddress(TILER_DRAW, DRAW_POSITIONS, outputs.positions);
  setField(TILER_PRIMITIVE, PRIMITIVE_COUNT_MINUS_1, draw.count - 1u);
  if (getField(TILER_PRIMITIVE, PRIMITIVE_POINT_SIZE_SOURCE) != POINT_SIZE_CONSTANT)
    setAddress(TILER_PRIMITIVE_SIZE, SIZE_ARRAY, outputs.pointSizes);
  if (draw.indexed) {
    setField(TILER_PRIMITIVE, PRIMITIVE_BASE_OFFSET, 0u - lowest);
    setAddress(TILER_PRIMITIVE, PRIMITIVE_INDICES, draw.indices);
  }
}

void main() {
  uint record = gl_WorkGroupID.x * RECORD_WORDS;
  Draw draw = readDraw(record);
  // The parameters of a command that the count does not reach may be anything.
  bool ranges = draw.indexed && draw.inBuffer && gl_WorkGroupID.y == 0u && !beyondCount(record);
  bool byPass = scannedByPass(gl_WorkGroupID.x);
  if (ranges && gl_LocalInvocationIndex == 0u) {
    uint range = SCAN_RANGES + gl_WorkGroupID.x * SCAN_RANGE_WORDS;
    draws[record + RECORD_INDEX_RANGE] = byPass ? scans[range + SCAN_LOWEST] : NONE;
    draws[record + RECORD_INDEX_RANGE + 1u] = byPass ? ~scans[range + SCAN_NOT_HIGHEST] : 0u;
    if (byPass) {
      scans[range + SCAN_LOWEST] = NONE;
      scans[range + SCAN_NOT_HIGHEST] = NONE;
    }
  }
  memoryBarrierBuffer();
  barrier();
  if (ranges && !byPass) {
    uvec2 range = scanBySelector(int(draws[record + RECORD_INDEX_MODE]), gl_LocalInvocationIndex, gl_WorkGroupSize.x,
                                 draw.indices, draw.count, draws[record + RECORD_RESTART_INDEX]);
    atomicMin(draws[record + RECORD_INDEX_RANGE], range.x);
    atomicMax(draws[record + RECORD_INDEX_RANGE + 1u], range.y);
  }
  memoryBarrierBuffer();
  barrier();
  if (gl_LocalInvocationIndex == 0u) complete(record, gl_WorkGroupID.y);
#ifdef AMPLIFIED
  memoryBarrierBuffer();
  barrier();
  if (gl_WorkGroupID.y == 0u) writeListed(record);
#endif
}
