// The compute programs of the emulation, and the records and binding numbers that they share with the driver. Each
// program's contract stands at the top of its file in programs/.
#pragma once

#include <string_view>

#include "gles/context/gl_api.h"
#include "gpu/descriptors/common.h"
#include "gpu/programs/tess_patterns.h"

namespace quor {

enum class EmuProgram : uint8_t {
  DispatchIndirect,
  IndexScan,
  // The same for a draw whose generated primitives a query counts; it also counts them, for one without indices too.
  IndexScanCounted,
  DrawIndirect,
  Assemble,
  FeedTiler,
  Capture,
  FeedControl,
  // Those that tessellate are built for one domain each.
  TessCountIsolines,
  TessCountTriangles,
  TessCountQuads,
  // The sums of the patches' counts: within blocks, within groups of blocks, and of the groups.
  TessSumBlocks,
  TessSumGroups,
  TessSum,
  TessAllocate,
  TessGenerateIsolines,
  TessGenerateTriangles,
  TessGenerateQuads,
  // Before a geometry job: for counts that only the GPU finds, for those that the compiler knows, and for those while
  // a query counts the primitives.
  FeedGeometry,
  FeedGeometryStaticCounts,
  FeedGeometryStaticCountsCounted,
  // The sums of the counting job's counters: within blocks, within groups of blocks, of the groups, and back down.
  GeometrySumBlocks,
  GeometrySumGroups,
  GeometrySum,
  GeometrySpread,
  GeometryAllocate,
  Count
};

// The same text at the same address every time.
std::string_view gles_emu_program_source(EmuProgram program);

// The numbers at which every program that has the buffer finds it.
enum class EmuBinding : uint8_t {
  Heap = 2,
  Block = 3,  // The draw's built-in uniform block.
  Command = 4,
  TessCounts = 17,  // A gles_emu_tess_counts.
  PatternStrips = 21,
  PatternCounts = 22,
  PatchStarts = 28,  // Two words for each patch: its vertices and its indices, then where they begin.
  ViewJobs = 43,     // The tiler jobs of every view, to rewrite.
  Attributes = 47,   // The attribute descriptors of the job to rewrite.
  // Those of the emulation's own records.
  Source = 61,  // The stream that a pass reads,
  Indices,
  Result,  // and the one that it makes.
  Layers,
  Varyings,
  Target,
  Progress,
};

// The buffers whose number depends on the job that a program rewrites, or on what it counts.
enum class EmuTarget : uint8_t {
  Job,      // The job's descriptor,
  Inputs,   // its attribute buffer descriptors,
  Outputs,  // and its varying buffer descriptors.
  Counter,  // Of the generated primitives, or of those that a capture writes.
  Count
};

uint32_t gles_emu_target_binding(EmuProgram program, EmuTarget target);

// How the tessellation programs take the evaluation stage's layout.
using EmuPartitioning = tess_patterns::Partitioning;
using EmuOutputPrimitive = tess_patterns::OutputPrimitive;

inline constexpr uint32_t kEmuNone = UINT32_MAX;
inline constexpr uint32_t kEmuMaxViews = 8;
// Of the passes whose invocations share a loop over patches, blocks or counters.
inline constexpr uint32_t kEmuLoopWorkgroups = 8;

// The patches of a tessellated draw, of all its instances. The CPU gives the patch size, and the pass that runs the
// control job, which alone knows how many patches an indirect draw has, writes the rest.
struct gles_emu_tess_counts {
  static constexpr uint32_t kPatchesPerBlock = 64, kPatchesPerGroup = 4096;

  uint32_t patch_vertices = 0;
  uint32_t patches = 0;
  uint32_t blocks = 0;  // Of kPatchesPerBlock patches, the last one maybe short,
  uint32_t groups = 0;  // and of kPatchesPerGroup.
};
static_assert(sizeof(gles_emu_tess_counts) == 16 && offsetof(gles_emu_tess_counts, groups) == 12);

// The primitives that leave one stage, as the GPU sees them. Vertex i of instance n is element
// index(first + i) + bias + n * the padded count, of that stage's outputs.
struct gles_emu_stream {
  gpu::Address address = 0;  // Of index 0.
  GLenum mode;
  uint32_t primitive_size;
  uint32_t primitive_step;
  uint32_t index_size = 0;     // 0 when index(i) is i.
  uint32_t restart_index = 0;  // 0 for none.
  uint32_t first = 0;
  uint32_t count = 0;
  uint32_t bias = 0;
  uint32_t vertices = 0;  // That are shaded, for one instance.
  uint32_t instances = 1;
  uint32_t stride_code = 0;  // A gpu::PaddedCount.
  // Between two passes that work on the same stream.
  uint32_t lowest = UINT32_MAX;
  uint32_t highest = 0;
};

}  // namespace quor
