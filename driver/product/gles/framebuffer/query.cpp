// Query objects of every kind: their making, their passes and their results, and the GL calls that name them.
#include "gles/framebuffer/query.h"

#include "gles/context/modules.h"
#include "gles/context/state/state.h"
#include "gles/context/state/values.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/framebuffer/query_objects.h"

namespace quor {
namespace {

constexpr unsigned kQueryHeapRegionLog2 = 12;

}  // namespace

void gles_query_memory_destroy(gles_query_memory* memory) { cmem_delete(memory); }
void ref_retain(gles_query_memory* memory) { memory->references.retain(); }
void ref_release(gles_query_memory* memory) {
  if (memory->references.release()) gles_query_memory_destroy(memory);
}

void ref_retain(gles_query* query) { query->references.retain(); }
void ref_release(gles_query* query) {
  if (query->references.release()) query->row().destroy(*query);
}

void gles_query_free(gles_query& query) {
  RefPtr<gles_query_memory> memory = std::move(query.memory);
  cmem_delete(&query);
}

void gles_query_release(gles_query& query) { ref_release(&query); }

void gles_query_zero_block(gles_query_block& block) {
  std::ranges::fill(block.bytes(), 0);
  cmem_gpu_sync_to_gpu(block.slot, block.slot.cpu(), block.size);
}

Result gles_query_take_block(gles_query& query, gles_query_block& block, size_t size) {
  TRY(cmem_gpu_pool_alloc(query.memory.get()->*query.row().pool, block.slot));
  block.size = size;
  block.used = 0;
  gles_query_zero_block(block);
  return Result::Ok;
}

gles_query* gles_query_make(gles_context& ctx, QueryKind kind, GLuint name) {
  gles_query_memory& memory = *ctx.queries->memory;
  return cmem_new<gles_query>(memory.heap, ctx, name, kind, memory);
}

namespace {

gles_query* gles_query_create(gles_context& ctx, QueryKind kind, GLuint name) {
  switch (kind) {
    case QueryKind::AnySamples:
    case QueryKind::AnySamplesConservative: return gles_occlusion_query_create(ctx, kind, name);
    case QueryKind::PrimitivesWritten: return gles_xfb_query_create(ctx, name);
    case QueryKind::PrimitivesGenerated: return gles_primitives_query_create(ctx, name);
    case QueryKind::TimeElapsed:
    case QueryKind::Timestamp: return gles_timer_query_create(ctx, kind, name);
  }
  return nullptr;
}

// A new object of the kind in place of `query` under its name, so that whatever the GPU may still write into the old
// one's memory is not mistaken for the new use. Null, with `query` still bound, when memory ran out.
gles_query* gles_query_recreate(gles_context& ctx, gles_query& query, QueryKind kind) {
  gles_query* created = gles_query_create(ctx, kind, query.name);
  if (!created) return nullptr;
  if (!gles_ns_insert(ctx.queries->names, query.name, created)) {
    gles_query_release(*created);
    return nullptr;
  }
  gles_query_release(query);
  return created;
}

// In the order of QueryKind.
const QueryRow kQueryKinds[] = {
    {GL_ANY_SAMPLES_PASSED, QueryKind::AnySamples, DrawStatus::OcclusionQuery, 32, kOcclusionBackend,
     &gles_query_memory::counter_blocks, gles_counter_query_destroy},
    {GL_ANY_SAMPLES_PASSED_CONSERVATIVE, QueryKind::AnySamples, DrawStatus::OcclusionQuery, 32, kOcclusionBackend,
     &gles_query_memory::counter_blocks, gles_counter_query_destroy},
    {GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, QueryKind::PrimitivesWritten, DrawStatus::PrimitivesWrittenQuery, 32,
     kPrimitivesWrittenBackend, &gles_query_memory::primitive_counters, gles_counter_query_destroy},
    {GL_PRIMITIVES_GENERATED, QueryKind::PrimitivesGenerated, DrawStatus::PrimitivesGeneratedQuery, 32,
     kPrimitivesGeneratedBackend, &gles_query_memory::primitive_counters, gles_counter_query_destroy},
    {GL_TIME_ELAPSED_EXT, QueryKind::TimeElapsed, DrawStatus::TimerQuery, 64, kTimerBackend,
     &gles_query_memory::timer_blocks, gles_timer_query_destroy},
    {GL_TIMESTAMP_EXT, QueryKind::Timestamp, DrawStatus::TimerQuery, 64, kTimerBackend,
     &gles_query_memory::timer_blocks, gles_timer_query_destroy},
};
static_assert(std::size(kQueryKinds) == kQueryKindCount);

}  // namespace

const QueryRow& gles_query::row() const { return kQueryKinds[to_underlying(kind)]; }

namespace {

// Computes the result from the memory, which no GPU work writes any more, and makes it available. Runs on the thread
// that released the last part.
void gles_query_finish(gles_query& query) {
  for (const gles_query_block& block : query.blocks()) {
    cmem_gpu_sync_to_cpu(block.slot, block.slot.cpu(), block.size);
    query.result_callback(query, block.bytes());
  }
  // The result is seen before its availability.
  query.result_available.store(true, std::memory_order_seq_cst);
  cmar_event_signal(*query.end_event, EventStatus::Complete);
}

void gles_query_release_part(gles_query& query) {
  if (query.pending_parts.fetch_sub(1, std::memory_order_acq_rel) == 1) gles_query_finish(query);
}

}  // namespace

// On an event that the query waits for: a pass that writes its memory, or the end of the query before it in its
// category. The registration handed over one reference of each.
void gles_query_chain_callback(cmar_event* event, EventStatus, void* data) {
  auto* query = static_cast<gles_query*>(data);
  gles_query_release_part(*query);
  ref_release(query);
  ref_release(event);
}

namespace {

// Has the release of one more part wait for the event. Gives OutOfMemory, with nothing taken, when the callback cannot
// be registered.
Result chain_part(gles_query& query, cmar_event& event) {
  query.pending_parts.fetch_add(1, std::memory_order_relaxed);
  ref_retain(&query);
  ref_retain(&event);
  if (!failed(cmar_event_add_callback(event, gles_query_chain_callback, &query))) return Result::Ok;
  // The end step still holds a part, and the caller a reference.
  query.pending_parts.fetch_sub(1, std::memory_order_relaxed);
  ref_release(&event);
  ref_release(&query);
  return Result::OutOfMemory;
}

// Whether the link's pass still takes work: its frame is there, and the pass has not been flushed.
bool is_open(const gles_query_frame_link& link) {
  return link.frame && link.frame->frame && cmar_event_get_status(*link.event) == EventStatus::Queued;
}

// Flushes the link's pass while it is still open, so that what waits for it can complete; then lets go of the link.
Result gles_query_flush_pending_frame(gles_context& ctx, gles_query_frame_link& link) {
  cframe_frame* frame = is_open(link) ? link.frame->frame : nullptr;
  link = {};
  return frame ? gles_frame_flush(ctx, *frame) : Result::Ok;
}

// A pass that a query has ended in, or moved on from, is one that waits flush while it is still open: the query's
// result and those behind it in its category complete only after it. Only when more passes than can stay open are
// recorded is the oldest flushed here, never `attaching`, the pass that a frame's next draws go into.
Result hand_over_pending_frame(gles_context& ctx, const gles_query_frame_link& link,
                               const cmar_event* attaching = nullptr) {
  if (!is_open(link)) return Result::Ok;
  std::span<gles_query_frame_link> pending = ctx.queries->pending_frames;
  if (std::ranges::find(pending, link.event, &gles_query_frame_link::event) != pending.end()) return Result::Ok;
  for (gles_query_frame_link& entry : pending) {
    if (!is_open(entry)) entry = {};
  }
  auto free = std::ranges::find_if(pending, [](const gles_query_frame_link& entry) { return !entry.event; });
  Result flushed = Result::Ok;
  if (free == pending.end()) {
    free = std::ranges::find_if(pending, [&](const gles_query_frame_link& entry) { return entry.event != attaching; });
    flushed = gles_query_flush_pending_frame(ctx, *free);
  }
  *free = link;
  return flushed;
}

}  // namespace

// Keeps the query's pass current: the pass that the frame's next jobs go into becomes a part of the query's result, and
// the one before is handed over to the passes that waits flush. Attaching to the same pass again adds nothing.
Result gles_fb_retire_query_surface(gles_context& ctx, gles_query& query, cframe_frame& frame) {
  RefPtr<cmar_event> pass = cframe_frame_get_slot_object(frame, JobSlot::Batch);
  if (!pass) return Result::OutOfMemory;
  if (pass.get() == query.frame.event.get()) return Result::Ok;
  TRY(chain_part(query, *pass));
  Result handed = hand_over_pending_frame(ctx, query.frame, pass.get());
  query.frame = {std::move(pass), cframe_frame_get_handle(&frame)};
  return handed;
}

// A counting query whose draws go into the frame.
Result gles_query_attach_to_frame(gles_context& ctx, gles_query& query, cframe_frame& frame) {
  TRY(gles_fb_retire_query_surface(ctx, query, frame));
  return query.row().backend.attach(ctx, query, frame);
}

// A timer query, into whose frame work is about to go, or a timestamp being written: the pass writes its times.
Result gles_timer_query_attach_to_frame(gles_context& ctx, gles_query& query, cframe_frame& frame) {
  TRY(gles_fb_retire_query_surface(ctx, query, frame));
  return gles_query_timer_attach(ctx, query, frame);
}

namespace {

gles_query* active_query(const gles_context& ctx, QueryKind kind) {
  return ctx.queries->active[to_underlying(kQueryKinds[to_underlying(kind)].category)];
}

std::optional<QueryKind> parse_target(gles_context& ctx, GLenum target, bool allow_timestamp) {
  auto row = std::ranges::find(kQueryKinds, target, &QueryRow::target);
  if (row == std::end(kQueryKinds) || (target == GL_TIMESTAMP_EXT && !allow_timestamp)) {
    return gles_refuse<std::optional<QueryKind>>(ctx, GL_INVALID_ENUM, Message::BadTarget);
  }
  return static_cast<QueryKind>(row - kQueryKinds);
}

// Whether a new use of the query needs a new object: passes that write its memory or the end of its result may still
// hold it, or it was made for another kind.
bool needs_new_object(gles_query& query, QueryKind kind) { return query.references.count() > 1 || query.kind != kind; }

// The query's memory, no longer written by the GPU, is reused from its first piece on.
Result gles_query_start(gles_context& ctx, gles_query& query) {
  query.frame = {};
  cdeps_tracker_drop_all(query.deps);
  query.end_event = cmar_event_create(ctx.device);
  if (!query.end_event) return Result::OutOfMemory;
  // The end step.
  query.pending_parts.store(1, std::memory_order_relaxed);
  query.result_available.store(true, std::memory_order_relaxed);
  query.result = 0;
  return query.row().backend.begin(ctx, query);
}

// Undoes what a start that failed, or whose query could not be bound, left in the context and its frames.
void gles_query_abort(gles_context& ctx, gles_query& query) {
  if (Result(*end)(gles_context&, gles_query&) = query.row().backend.end) end(ctx, query);
}

// Results of one category complete in order: the end step of this query waits for the end of the one before.
Result gles_query_end(gles_context& ctx, gles_query& query) {
  query.result_available.store(false, std::memory_order_relaxed);
  if (Result(*end)(gles_context&, gles_query&) = query.row().backend.end) {
    if (Result ended = end(ctx, query); failed(ended)) {
      query.result_available.store(true, std::memory_order_relaxed);
      return ended;
    }
  }
  RefPtr<cmar_event>& last = ctx.queries->last_end_events[query.category()];
  if (!last) {
    gles_query_release_part(query);
  } else if (failed(chain_part(query, *last))) {
    last.reset();
    query.result_available.store(true, std::memory_order_relaxed);
    return Result::OutOfMemory;
  } else {
    // The part that the chain now holds stands for the end step.
    gles_query_release_part(query);
  }
  last = query.end_event;
  return hand_over_pending_frame(ctx, query.frame);
}

// Null after raising an error.
gles_query* start_named_query(gles_context& ctx, QueryKind kind, GLuint name) {
  auto refuse = [&](Message message) { return gles_refuse<gles_query*>(ctx, GL_INVALID_OPERATION, message); };
  gles_object_namespace& names = ctx.queries->names;
  if (name == 0) return refuse(Message::QueryNameIsZero);
  if (!gles_ns_lookup(names, name)) return refuse(Message::NameNotGenerated);
  gles_query* query = gles_ns_find<gles_query>(names, name);
  if (query && query->row().category != kQueryKinds[to_underlying(kind)].category)
    return refuse(Message::QueryTypeMismatch);
  const bool is_new = !query;
  if (is_new)
    query = gles_query_create(ctx, kind, name);
  else if (needs_new_object(*query, kind))
    query = gles_query_recreate(ctx, *query, kind);
  if (!query) return gles_refuse<gles_query*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  // A query that never began is none: its name is left generated and nothing more. An object made in place of another
  // is already bound, and stays with its name.
  if (!gles_check(ctx, gles_query_start(ctx, *query))) {
    gles_query_abort(ctx, *query);
    if (is_new) gles_query_release(*query);
    return nullptr;
  }
  if (is_new && !gles_ns_insert(names, name, query)) {
    gles_query_abort(ctx, *query);
    gles_query_release(*query);
    return gles_refuse<gles_query*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  }
  return query;
}

// The slot holds a reference while the query is active.
void set_active(gles_context& ctx, gles_query& query) {
  ref_retain(&query);
  ctx.queries->active[query.category()] = &query;
  ctx.status.set(query.row().status);
}

void clear_active(gles_context& ctx, gles_query& query) {
  ctx.queries->active[query.category()] = nullptr;
  ctx.status.clear(query.row().status);
}

// Flushes what the result waits for: even a poll does, so that polling ends. Only with `wait`, waits for the result.
void gles_query_wait(gles_context& ctx, gles_query& query, bool wait) {
  for (gles_query_frame_link& link : ctx.queries->pending_frames)
    gles_check(ctx, gles_query_flush_pending_frame(ctx, link));
  if (!gles_check(ctx, gles_query_flush_pending_frame(ctx, query.frame)) || !wait) return;
  cmar_event_wait(*query.end_event);
}

void get_query_object(gles_context& ctx, GLuint name, GLenum pname, void* out, gles_value_type type) {
  gles_query* query = gles_ns_find<gles_query>(ctx.queries->names, name);
  if (!query) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadQuery);
  if (pname != GL_QUERY_RESULT && pname != GL_QUERY_RESULT_AVAILABLE)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (active_query(ctx, query->kind) == query) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::QueryIsActive);
  if (!query->result_available.load(std::memory_order_acquire)) gles_query_wait(ctx, *query, pname == GL_QUERY_RESULT);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint64_t value = pname == GL_QUERY_RESULT ? query->result : query->result_available.load(std::memory_order_acquire);
  gles_convert_values(out, type, &value, gles_value_type::Uint64, 1);
}

// One 64-bit counter a shader core. The pools come in the order counter blocks, timer blocks, primitive counters.
Result gles_query_memory_init(gles_context& ctx, gles_query_memory& memory) {
  constexpr cmem_flags kHostMemory = {MemChannel::GlesHost};
  constexpr cmem_flags kCounterMemory = {MemChannel::GlesQueryXfbUnroll, MemFlag::ReadWrite};
  constexpr cmem_flags kPrimitiveMemory = {MemChannel::GlesQueryXfbUnroll, MemFlag::ReadWrite | MemFlag::CoherentLocal};
  memory.counter_block_bytes = std::bit_width(ctx.device.gpu_properties.shader_present) * gpu::kOcclusionBlockSize;
  TRY(cmem_heap_init(memory.heap, ctx.device, kQueryHeapRegionLog2, kHostMemory));
  TRY(cmem_gpu_pool_init(memory.counter_blocks, ctx.device, memory.counter_block_bytes, kCounterMemory));
  TRY(cmem_gpu_pool_init(memory.timer_blocks, ctx.device, kTimerChunkBytes, kCounterMemory));
  return cmem_gpu_pool_init(memory.primitive_counters, ctx.device, kCounterBytes, kPrimitiveMemory);
}

}  // namespace

Result gles_query_module_init(gles_context& ctx) {
  cmem_ptr<gles_query_state> state(cmem_new<gles_query_state>(ctx.heap));
  if (!state) return Result::OutOfMemory;
  state->memory = RefPtr<gles_query_memory>::adopt(cmem_new<gles_query_memory>(ctx.heap));
  if (!state->memory) return Result::OutOfMemory;
  TRY(gles_query_memory_init(ctx, *state->memory));
  TRY(gles_ns_init(ctx, state->names));
  ctx.queries = state.release();
  return Result::Ok;
}

// The queries that passes still write live on until those complete, and their memory record with them.
void gles_query_module_term(gles_context& ctx) {
  gles_query_state& state = *ctx.queries;
  for (gles_query*& query : state.active) {
    if (query) gles_query_release(*std::exchange(query, nullptr));
  }
  for (RefPtr<cmar_event>& event : state.last_end_events) event.reset();
  gles_ns_for_each<gles_query>(state.names, gles_query_release);
  state.pending_frames = {};
  cmem_delete(ctx.queries);
}

void gles_query_object_label(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  gles_query* query = gles_ns_find<gles_query>(ctx.queries->names, name);
  visit(query ? &query->label : nullptr);
}

namespace {

// A GLES 1.x context has no queries.
const gles_query* active_counter_query(const gles_context& ctx, QueryKind kind) {
  return ctx.queries ? active_query(ctx, kind) : nullptr;
}

uint64_t active_counter_address(const gles_context& ctx, QueryKind kind) {
  const gles_query* query = active_counter_query(ctx, kind);
  return query ? query->counter.slot.address : 0;
}

}  // namespace

uint64_t gles_pg_query_counter_address(const gles_context& ctx) {
  return active_counter_address(ctx, QueryKind::PrimitivesGenerated);
}

uint64_t gles_pg_query_counter_size(const gles_context& ctx) {
  const gles_query* query = active_counter_query(ctx, QueryKind::PrimitivesGenerated);
  return query ? query->counter.size : 0;
}

uint64_t gles_xfb_query_counter_address(const gles_context& ctx) {
  return active_counter_address(ctx, QueryKind::PrimitivesWritten);
}

void gles_xfb_query_account(gles_context& ctx, gpu::DrawMode mode, uint32_t count, uint32_t instances) {
  gles_query_xfb_written_add(*active_query(ctx, QueryKind::PrimitivesWritten), mode, count, instances);
}

Result gles_query_frame_attach(gles_context& ctx, cframe_frame& frame) {
  for (gles_query* query : ctx.queries->active) {
    if (query && query->kind != QueryKind::TimeElapsed) TRY(gles_query_attach_to_frame(ctx, *query, frame));
  }
  return gles_timer_query_frame_attach(ctx, frame);
}

Result gles_timer_query_frame_attach(gles_context& ctx, cframe_frame& frame) {
  if (!ctx.status.has(DrawStatus::TimerQuery)) return Result::Ok;
  return gles_timer_query_attach_to_frame(ctx, *active_query(ctx, QueryKind::TimeElapsed), frame);
}

void gles_gen_queries(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.queries->names, count, names);
}

void gles_delete_queries(gles_context& ctx, GLsizei count, const GLuint* names) {
  for (GLuint name : gles_names_to_delete(ctx, count, names)) {
    gles_query* query = gles_ns_find<gles_query>(ctx.queries->names, name);
    gles_ns_delete_name(ctx.queries->names, name);
    // An active query runs on until its end on the slot's reference.
    if (query) gles_query_release(*query);
  }
}

GLboolean gles_is_query(gles_context& ctx, GLuint name) {
  return gles_ns_find<gles_query>(ctx.queries->names, name) != nullptr;
}

void gles_begin_query(gles_context& ctx, GLenum target, GLuint name) {
  std::optional<QueryKind> kind = parse_target(ctx, target, false);
  if (!kind) return;
  if (active_query(ctx, *kind)) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::QueryAlreadyActive);
  if (gles_query* query = start_named_query(ctx, *kind, name)) set_active(ctx, *query);
}

void gles_end_query(gles_context& ctx, GLenum target) {
  std::optional<QueryKind> kind = parse_target(ctx, target, false);
  if (!kind) return;
  gles_query* query = active_query(ctx, *kind);
  if (!query || query->kind != *kind) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::QueryNameIsZero);
  clear_active(ctx, *query);
  gles_check(ctx, gles_query_end(ctx, *query));
  gles_query_release(*query);
}

void gles_query_counter(gles_context& ctx, GLuint name, GLenum target) {
  if (target != GL_TIMESTAMP_EXT) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
  if (gles_query* query = start_named_query(ctx, QueryKind::Timestamp, name))
    gles_check(ctx, gles_query_end(ctx, *query));
}

void gles_get_queryiv(gles_context& ctx, GLenum target, GLenum pname, GLint* params) {
  std::optional<QueryKind> kind = parse_target(ctx, target, true);
  if (!kind) return;
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  gles_query* query = active_query(ctx, *kind);
  if (pname == GL_CURRENT_QUERY)
    *params = query && query->kind == *kind ? query->name : 0;
  else if (pname == GL_QUERY_COUNTER_BITS_EXT)
    *params = kQueryKinds[to_underlying(*kind)].counter_bits;
  else
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
}

void gles_get_query_objectiv(gles_context& ctx, GLuint name, GLenum pname, GLint* params) {
  get_query_object(ctx, name, pname, params, gles_value_type::Int);
}

void gles_get_query_objectuiv(gles_context& ctx, GLuint name, GLenum pname, GLuint* params) {
  get_query_object(ctx, name, pname, params, gles_value_type::Uint);
}

void gles_get_query_objecti64v(gles_context& ctx, GLuint name, GLenum pname, GLint64* params) {
  get_query_object(ctx, name, pname, params, gles_value_type::Int64);
}

void gles_get_query_objectui64v(gles_context& ctx, GLuint name, GLenum pname, GLuint64* params) {
  get_query_object(ctx, name, pname, params, gles_value_type::Uint64);
}

}  // namespace quor
