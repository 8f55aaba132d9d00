// What distinguishes one draw, dispatch or batch of rectangles from the next.
#pragma once

#include <span>

#include "cpom/job_list.h"
#include "gpu/descriptors/attribute.h"

namespace quor {

// What a draw allows its shaders to assume.
enum class DrawFlag : uint32_t {
  PackedVertices = 0x20,
  NoMipmaps = 0x10000,
  NoSamplerTransform = 0x20000,
  NoSampleShading = 0x40000,
  FastExternalTransform = 0x1000000,
};
QUOR_FLAG_ENUM(DrawFlag);

struct gles_vertex_range {
  uint32_t first = 0;
  uint32_t last = 0;  // Inclusive.

  uint32_t count() const { return last - first + 1; }
  bool operator==(const gles_vertex_range&) const = default;
};

// Vertices that are already in window coordinates, with their varyings. All in GPU memory.
struct gles_rectangle_vertices {
  const gpu::Position* positions = nullptr;  // Four for each rectangle, as a triangle strip.
  const gpu::Attribute* varyings = nullptr;  // By the fragment shader's input addresses.
  const gpu::AttributeBuffer* varying_buffers = nullptr;
};

// The jobs that a build added; kNoJob for a role that it had no use for.
struct gles_built_jobs {
  std::array<gles_job_index, to_underlying(JobRole::FrameTiler) + 1> last_of_role;

  gles_built_jobs() { last_of_role.fill(kNoJob); }
  gles_job_index& operator[](JobRole role) { return last_of_role[to_underlying(role)]; }
};

enum class DrawKind : uint8_t { Draw, Dispatch, Rectangles };

// Vertices that an indexed draw names, shaded by a job of their own.
struct gles_vertex_run {
  gles_vertex_range vertices;  // With the base vertex added.
  // The copy of the draw's block that tells the vertex shader the run's first vertex; 0 when no stage reads the block.
  gpu::Address block = 0;

  uint32_t first_vertex() const { return vertices.first; }
};

// The runs are shaded one after another, ascending; the indices name the places of their vertices in that order.
struct gles_vertex_runs {
  std::span<const gles_vertex_run> runs;
  gpu::Address block = 0;  // The draw's own, which the runs' copies stand in for.
};

struct gles_draw_params {
  DrawKind kind = DrawKind::Draw;
  Flags<DrawFlag> flags;

  // Draws.
  gpu::DrawMode mode = gpu::DrawMode::None;
  gles_vertex_range vertices;  // Those that are shaded, with the base vertex added.
  // When the indices use only some of `vertices`: those, in ascending order.
  std::span<const gles_vertex_range> sparse_ranges;
  // When not empty, `vertices` counts the places of these from 0, and the base vertex is 0.
  gles_vertex_runs vertex_runs;
  uint32_t index_count = 0;        // The indices begin at the vertex attribute table's index address.
  bool indices_rewritten = false;  // Some of those differ from the application's, in a copy of them.
  gpu::IndexType index_type = gpu::IndexType::None;
  gpu::RestartMode restart = gpu::RestartMode::None;
  int32_t base_vertex = 0;
  uint32_t instance_count = 0;  // 0 when not instanced. Of rectangles, their number.
  gpu::PaddedCount instance_stride = gpu::PaddedCount::none();
  gpu::PaddedCount primitive_stride = gpu::PaddedCount::none();
  uint32_t view_count = 1;
  bool discard = false;  // Nothing is rasterised.
  bool capture = false;  // Transform feedback is active.

  std::array<uint32_t, 3> groups = {1, 1, 1};  // Dispatches.

  gles_rectangle_vertices rectangles;
  uint32_t layer = 0;  // That the rectangles go to.

  JobRole tiler_role = JobRole::Tiler;
  bool keeps_tile_clean = false;  // The draw only loads what memory holds.
  bool rewritten = false;         // Other jobs fill in the counts, and find the memory for the varyings.
  bool dependencies_by_caller = false;
  gles_built_jobs* built_jobs = nullptr;
};

// What every draw gives its parameters first, on a record that still holds its defaults: the mode it tiles, and the
// `count` vertices from `first`, to which an indexed draw adds `base_vertex`. An indexed draw's own steps narrow the
// range to the vertices that its indices use.
inline void gles_draw_params_init(gles_draw_params& params, gpu::DrawMode mode, uint32_t first, int32_t base_vertex,
                                  uint32_t count) {
  params.mode = mode;
  params.vertices = {first, first + count - 1};
  params.base_vertex = base_vertex;
}

}  // namespace quor
