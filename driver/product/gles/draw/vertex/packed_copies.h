// A large indexed draw that is repeated from static buffers gets a copy of just the vertices that it uses: interleaved,
// in the order of their first use, and no more precise than the shader. A worker thread makes the copy meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>

#include "cpom/draw_params.h"
#include "gles/draw/vertex/vertex_array.h"

namespace quor {

struct gles_draw_record;

// What a context's copies cost. They share it, since their jobs may outlive the context.
struct gles_vertex_pack_owner {
  std::atomic<uint64_t> total = 0;    // Bytes of GPU memory that copies hold.
  std::atomic<uint64_t> pending = 0;  // Indices that jobs have still to go through.
  // Only the context's thread reads these.
  uint64_t frame_identity = 0;
  uint32_t jobs_in_frame = 0;
};

enum class PackJobState : uint32_t { Running = 0, Done = 1, Failed = 2 };

// A packed copy is the vertex array object as it was when the copy was made, with descriptors that fetch from the
// copy's own memory. It holds no reference on the buffers that its bindings name: it lives in the cache of the element
// buffer, and what it remembers of each buffer is the storage and the version of its contents.
struct gles_packed_vertex_array final : gles_vertex_array {
  gles_packed_vertex_array(const gles_vertex_array& source, std::shared_ptr<gles_vertex_pack_owner> owner);

  // The program's masks when the copy was made; `layout.read_mask` holds the read mask.
  gles_vertex_inputs masks_seen;
  // The vertices of the range, and the bias of the indices, that the copy was made for.
  gles_vertex_range vertices;
  int32_t base_vertex = 0;
  // Of each binding's buffer then: its storage, by serial, and the version of its contents (0 without storage).
  std::array<uint64_t, gles_limits::kVertexBindings> buffer_version = {};
  std::array<cobj_fence_pair, gles_limits::kVertexBindings> storage_fence = {};

  const std::shared_ptr<gles_vertex_pack_owner> owner;
  RefPtr<cobj_buffer_instance> gpu_data;  // The indices, then the stream of vertices.
  bool ready = false;                     // The data is allocated, and a job has been submitted or has finished.
  bool building = false;                  // A job was started. Never cleared: a copy is attempted once.
  bool usable = false;                    // The job has been seen to succeed.
  uint8_t warmup = 0;                     // Matching draws seen before the job.
  uint32_t gpu_size = 0;
  uint32_t packed_count = 0;  // Vertices written.
  uint32_t index_count = 0;   // Of the packed draw.
  std::atomic<PackJobState> job_state = PackJobState::Running;
};

// A copy of `vao` that holds a reference on the context's owner of packed data, which it creates on first use.
std::shared_ptr<gles_packed_vertex_array> gles_vertex_array_copy(gles_context& ctx, const gles_vertex_array& vao);
// Called when the last reference goes: gives the copy's GPU memory back to its owner's account, and frees it.
void gles_vertex_array_copy_destroy(gles_packed_vertex_array* copy);

// Whether the current state may be served by a copy: static buffers that no GPU work writes, and attributes that a
// copy can take.
bool gles_vertex_pack_eligible(gles_context& ctx, const gles_linked_program& program);

// For a direct draw whose indices have been prepared. True when a copy serves it: then the primary draw state has the
// copy's attributes, and `params` its vertices.
bool gles_vertex_pack_prepare(gles_context& ctx, gles_draw_record& draw, const gles_linked_program& program,
                              gles_draw_params& params);

// ---- The job's renumbering, which tests reach directly.

// The indices and the vertex range of one job, and what it writes.
struct gles_vertex_pack_indices {
  std::span<const uint8_t> source;
  std::span<uint8_t> destination;  // As long as `source`.
  uint32_t index_size;             // In bytes: 2 or 4.
  bool restart;                    // The largest value of the type is no vertex, and is kept as it is.
  int32_t base_vertex;
  uint32_t base_index;  // The first vertex of the range,
  uint32_t index_span;  // and how many it holds. An index whose vertex lies beyond becomes 0.
};

// Numbers the vertices in the order of their first use, and writes the new indices. `copy_vertex(vertex, number)`
// is called once for each vertex of the range that is used, in that order. Gives how many there were.
uint32_t gles_vertex_pack_renumber(const gles_vertex_pack_indices& indices, std::span<uint32_t> remap,
                                   const std::function<void(uint32_t, uint32_t)>& copy_vertex);

}  // namespace quor
