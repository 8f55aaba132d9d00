// The records of query objects, which the objects' own code and that of the counting and the timer kinds share.
#pragma once

#include <atomic>
#include <span>

#include "cframe/tracker.h"
#include "cmar/event.h"
#include "cmem/gpu_pool.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/query.h"

namespace quor {

struct gles_query;
struct gles_query_memory;

// Adds what one piece of the query's memory holds, once no GPU work writes it any more.
using QueryResultCallback = void (*)(gles_query& query, std::span<const uint8_t> memory);

// What a kind of query does on the GPU's side.
struct QueryBackend {
  // Clears the query's memory, installs the kind's result callback and makes the query count into the memory.
  Result (*begin)(gles_context& ctx, gles_query& query);
  // Null where the query needs nothing more than leaving its active slot. Also undoes a begin that failed part of the
  // way.
  Result (*end)(gles_context& ctx, gles_query& query);
  // Has a frame that takes draws while the query is active write its memory. Null for the timer kinds, whose passes
  // write their times from the moment they start (gles_timer_query_attach_to_frame).
  Result (*attach)(gles_context& ctx, gles_query& query, cframe_frame& frame);
};

struct QueryRow {
  GLenum target;
  QueryKind category;  // Queries of one category exclude each other, and complete in order.
  DrawStatus status;
  GLint counter_bits;
  const QueryBackend& backend;
  cmem_gpu_pool gles_query_memory::*pool;  // Where its pieces of GPU memory come from.
  // Gives the object's GPU memory back to its pool and frees it, once no GPU work writes that memory any more.
  void (*destroy)(gles_query& query);
};

constexpr size_t kCounterBytes = 64;
constexpr size_t kTimerChunkBytes = 2048;

constexpr size_t kQueryKindCount = to_underlying(QueryKind::Timestamp) + 1;
// The passes that stay open while others are drawn to: the window's, the compute frame's, and that of the bound
// framebuffer object, which a change of binding flushes.
constexpr size_t kOpenPassLimit = 3;

// The memory of one context's queries: the host memory of the objects, and the GPU memory that passes write their
// counts and times into. The query state holds a reference, and so does each query, so it goes with the last of them.
struct gles_query_memory {
  RefCount references;
  cmem_heap heap;                    // Of the query objects.
  cmem_gpu_pool counter_blocks;      // Occlusion: one 64-bit counter a shader core.
  cmem_gpu_pool timer_blocks;        // Pass times, `kTimerChunkBytes` each.
  cmem_gpu_pool primitive_counters;  // A 32-bit counter, `kCounterBytes` each.
  size_t counter_block_bytes = 0;
};

// A piece of a query's GPU memory, from one of the pools.
struct gles_query_block {
  cmem_gpu_pool_handle slot;
  size_t size = 0;
  size_t used = 0;  // Of a timer's pass times, in bytes.

  std::span<uint8_t> bytes() const { return {slot.cpu(), size}; }
};

// A pass that a query's memory is written in: the event that completes with the pass, and its frame, which a wait
// flushes while the pass is still open.
struct gles_query_frame_link {
  RefPtr<cmar_event> event;
  RefPtr<cframe_handle> frame;
};

// Its name holds one reference, an active slot another, and each completion callback that it waits for one more. Only
// the counts, the result and its availability are touched off the context's thread.
struct gles_query {
  gles_query(gles_context& ctx, GLuint name, QueryKind kind, gles_query_memory& memory)
      : name(name), kind(kind), memory(&memory), timer_blocks(memory.heap) {
    gles_deps_init(ctx, deps);
  }

  const QueryRow& row() const;
  unsigned category() const { return to_underlying(row().category); }
  bool is_timer() const { return kind == QueryKind::TimeElapsed || kind == QueryKind::Timestamp; }
  // In the order in which they were taken.
  std::span<gles_query_block> blocks() { return is_timer() ? std::span(timer_blocks) : std::span(&counter, 1); }

  const GLuint name;
  const QueryKind kind;
  gles_label label;
  RefCount references;

  RefPtr<gles_query_memory> memory;
  gles_query_block counter;                   // Of the counting kinds.
  cmem_array<gles_query_block> timer_blocks;  // Of the timer kinds: more as the query spans more passes.
  uint32_t timer_key = 0;
  // The passes that write the memory. A pass that writes it after another orders its writes behind the other's, which
  // flushes the other's work: the whole pass for the occlusion and timer kinds, whose memory is written until the pass
  // ends, but only the geometry work for the primitive counters, which leaves that pass open. The result waits for
  // whole passes all the same, and waits flush those left open (`gles_query_state::pending_frames`).
  cdeps_tracker deps;
  gles_query_frame_link frame;  // The last pass that it was attached to.

  // Made at each start. The finish signals it once the result is whole.
  RefPtr<cmar_event> end_event;
  // The passes and the end step that the result still waits for; releasing the last runs the finish.
  std::atomic<uint32_t> pending_parts = 0;
  std::atomic<bool> result_available = true;
  uint64_t result = 0;
  QueryResultCallback result_callback = nullptr;  // Installed by the begin of the query's kind.
};

struct gles_query_state {
  gles_object_namespace names;
  RefPtr<gles_query_memory> memory;
  std::array<gles_query*, kQueryKindCount> active = {};  // By category, each with a reference.
  // The end event of the last query of each category that ended: the next one completes behind it.
  std::array<RefPtr<cmar_event>, kQueryKindCount> last_end_events;
  // The open passes that queries have ended in or moved on from. Waits flush them, since the queries behind those in
  // them complete only after them.
  std::array<gles_query_frame_link, kOpenPassLimit> pending_frames;
  uint32_t last_timer_key = 0;
};

void ref_retain(gles_query_memory* memory);
void ref_release(gles_query_memory* memory);
void ref_retain(gles_query* query);
void ref_release(gles_query* query);

// ---- Shared by the kinds

// Drops the reference of the name or of a slot. The GPU memory stays until the passes that write it have completed.
void gles_query_release(gles_query& query);
// The object goes back to the heap of its memory record, which may go with it.
void gles_query_free(gles_query& query);
// An object of the kind from the context's query memory, bound to no name yet. Null when memory ran out.
gles_query* gles_query_make(gles_context& ctx, QueryKind kind, GLuint name);
void gles_query_zero_block(gles_query_block& block);
// A zeroed piece of memory of the query's pool.
Result gles_query_take_block(gles_query& query, gles_query_block& block, size_t size);
// Keeps the query's pass current, as a part of its result.
Result gles_fb_retire_query_surface(gles_context& ctx, gles_query& query, cframe_frame& frame);

// ---- Counting kinds: occlusion, primitives written and primitives generated

extern const QueryBackend kOcclusionBackend, kPrimitivesWrittenBackend, kPrimitivesGeneratedBackend;
gles_query* gles_occlusion_query_create(gles_context& ctx, QueryKind kind, GLuint name);
gles_query* gles_xfb_query_create(gles_context& ctx, GLuint name);
gles_query* gles_primitives_query_create(gles_context& ctx, GLuint name);
void gles_counter_query_destroy(gles_query& query);
// The primitives that the CPU knows to have been captured whole: other modes are captured by the GPU, which counts
// them.
void gles_query_xfb_written_add(gles_query& query, gpu::DrawMode mode, uint32_t count, uint32_t instances);

// ---- Timer kinds: elapsed time and timestamps

extern const QueryBackend kTimerBackend;
gles_query* gles_timer_query_create(gles_context& ctx, QueryKind kind, GLuint name);
void gles_timer_query_destroy(gles_query& query);
// Into the frame's pass, a chunk more when the last is full.
Result gles_query_timer_attach(gles_context& ctx, gles_query& query, cframe_frame& frame);
// A timer query, into whose frame work is about to go, or a timestamp being written: the pass writes its times.
Result gles_timer_query_attach_to_frame(gles_context& ctx, gles_query& query, cframe_frame& frame);

}  // namespace quor
