// The jobs of one draw, as a draw state builds them and a frame takes them in.
#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "cutils/flags.h"
#include "cutils/result.h"
#include "gpu/descriptors/job.h"

namespace quor {

struct cblend_shader;

enum class JobRole : int8_t {
  Vertex = 1,
  Compute = 2,
  VertexPilot = 3,
  ComputePilot = 4,
  TessControl = 5,
  TessEvaluation = 6,
  GeometryCount = 7,
  Geometry = 8,
  SecondChain = 9,
  IndexedVertex = 10,
  IndexedTessEvaluation = 11,
  FragmentPilot = 12,
  Tiler = 13,
  FrameTiler = 14,  // A tiler job of the frame's own that goes in front of all draws.
};

// An index into a list's jobs, or one of these two.
using gles_job_index = int32_t;
inline constexpr gles_job_index kNoJob = -1;
inline constexpr gles_job_index kJobBeforeList = -2;  // The frame's last job of the same kind.

struct gles_job_entry {
  JobRole role;
  uint32_t first_layer = 0;
  uint32_t layer_count = 1;  // One job for each, sizeof(gpu::TilerJob) apart.
  gpu::JobHeader* descriptor = nullptr;
  std::array<gles_job_index, 2> dependencies = {kNoJob, kNoJob};
  // A job that suppresses prefetch and that this one must follow closely, and the class of jobs that may share the
  // GPU's queue with this one. The frame orders and pads its chain by them.
  gpu::JobHeader* ordering_job = nullptr;
  uint8_t job_class = 0;
};

// What the threads of a job need beside their registers.
struct gles_job_storage {
  uint32_t stack_bytes = 0;      // For each thread.
  uint32_t workgroup_bytes = 0;  // For each workgroup.

  void raise_to(gles_job_storage other) {
    stack_bytes = std::max(stack_bytes, other.stack_bytes);
    workgroup_bytes = std::max(workgroup_bytes, other.workgroup_bytes);
  }
};

enum class JobListFlag : uint32_t {
  UsesLocalStorage = 1u << 27,     // See gles_job_list::local_storage_size.
  VertexSideEffects = 1u << 28,    // The jobs must run even when nothing is rendered.
  FragmentSideEffects = 1u << 29,  // The fragment shader writes memory.
  CountsOcclusion = 1u << 30,
};
QUOR_FLAG_ENUM(JobListFlag);

struct gles_job_list {
  static constexpr uint32_t kUnbounded = 0xFFFF;
  static constexpr size_t kMaxJobs = 288;
  static constexpr size_t kMaxBlendShaders = 24;

  struct Box {
    uint32_t min_x = 0, min_y = 0, max_x = kUnbounded, max_y = kUnbounded;  // Inclusive.
  };

  Box box;
  // With four bits for each colour target from bit 0, eight for stencil from bit 16, and bit 24 for depth.
  uint32_t written = 0;
  uint32_t read = 0;
  Flags<JobListFlag> flags;
  uint32_t vertex_count = 0;
  uint32_t local_storage_size = 0;
  bool uses_second_pool = false;  // The GPU rewrites descriptors.
  bool per_layer = false;         // Some entry names its layers.
  gles_job_index last_tiler_job = kJobBeforeList;
  gles_job_storage storage;  // The most that any job needs.

  // The frame keeps these alive until the jobs are done.
  uint32_t blend_shader_count = 0;
  std::array<cblend_shader*, kMaxBlendShaders> blend_shaders;

  uint32_t job_count = 0;
  std::array<gles_job_entry, kMaxJobs> entries;

  std::span<gles_job_entry> jobs() { return {entries.data(), job_count}; }
  std::span<const gles_job_entry> jobs() const { return {entries.data(), job_count}; }
};

void gles_job_list_reset(gles_job_list& list);
// The list must have room.
gles_job_index gles_job_list_add_job(gles_job_list& list, JobRole role, gpu::JobHeader& descriptor,
                                     gles_job_storage storage = {});
// kNoJob is ignored, and so is a third dependency.
void gles_job_list_add_dependency(gles_job_list& list, gles_job_index job, gles_job_index other);
// Moves job i to `positions[i]`, with the dependencies on it.
void gles_job_list_reorder(gles_job_list& list, std::span<const gles_job_index> positions);

}  // namespace quor
