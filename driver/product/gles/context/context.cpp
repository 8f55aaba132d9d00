// The life of contexts, of share groups, and of the GLES part of a device.
#include "gles/context/context.h"

#include <numeric>

#include "cctx/context.h"
#include "cframe/module.h"
#include "cinstr/timeline.h"
#include "gles/context/modules.h"
#include "gles/context/state/state.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

// The APIs that a sub-module serves: bit n stands for ApiKind n. A GLES 1.x context has no programs, queries, sampler
// objects or transform feedback, and a later one has no fixed-function state.
enum class ApiMask : uint8_t {
  Gles1 = 1 << to_underlying(ApiKind::Gles1),
  Gles2 = 1 << to_underlying(ApiKind::Gles2),
  Both = Gles1 | Gles2,
};

// A row's term runs only if its own init succeeded, so an init that fails must leave nothing
// behind that needs its term.
struct SubModule {
  Result (*init)(gles_context&);
  void (*term)(gles_context&);
  ApiMask apis;

  // For Gles2 the tested bit is 1 << 1 = 2: Both, which is 3, contains it, and Gles1, which is 1,
  // does not.
  bool serves(ApiKind api) const { return to_underlying(apis) & (1u << to_underlying(api)); }
};

// The fixed-function state starts last, since it sets up the vertex state's current attributes.
constexpr SubModule kSubModules[] = {
    {gles_state_module_init, gles_state_module_term, ApiMask::Both},
    {gles_internal_programs_context_init, gles_internal_programs_context_term, ApiMask::Both},
    {gles_transfer_module_init, gles_transfer_module_term, ApiMask::Both},
    {gles_deps_module_init, gles_deps_module_term, ApiMask::Both},
    {gles_program_module_init, gles_program_module_term, ApiMask::Gles2},
    {gles_query_module_init, gles_query_module_term, ApiMask::Gles2},
    {gles_buffer_module_init, gles_buffer_module_term, ApiMask::Both},
    {gles_renderbuffer_module_init, gles_renderbuffer_module_term, ApiMask::Both},
    {gles_texture_module_init, gles_texture_module_term, ApiMask::Both},
    {gles_sampler_module_init, gles_sampler_module_term, ApiMask::Gles2},
    {gles_vao_module_init, gles_vao_module_term, ApiMask::Both},
    {gles_fb_module_init, gles_fb_module_term, ApiMask::Both},
    {gles_xfb_module_init, gles_xfb_module_term, ApiMask::Gles2},
    {gles_queue_module_init, gles_queue_module_term, ApiMask::Both},
    {gles_draw_module_init, gles_draw_module_term, ApiMask::Both},
    {gles1_ff_init, gles1_ff_term, ApiMask::Gles1},
};

constexpr unsigned kViewIndexAlignmentLog2 = 6;

// Incremented before use, so the first context gets serial 1 and 0 is never given out at the
// start.
std::atomic<uint64_t> context_count = 0;

// All parts but the sync objects are a namespace of the group and nothing more.
template <gles_object_namespace gles_share_group::*kNames>
Result start_names(gles_context& ctx, gles_share_group& group) {
  return gles_ns_init(ctx, group.*kNames);
}

template <gles_object_namespace gles_share_group::*kNames>
void stop_names(gles_share_group& group) {
  gles_ns_term(group.*kNames);
}

// With the namespace as a template argument, each of these is a plain function that fits a row of
// kShareGroupParts.
constexpr auto gles_share_group_buffers_init = start_names<&gles_share_group::buffers>;
constexpr auto gles_share_group_buffers_term = stop_names<&gles_share_group::buffers>;
constexpr auto gles_share_group_programs_init = start_names<&gles_share_group::programs>;
constexpr auto gles_share_group_programs_term = stop_names<&gles_share_group::programs>;

struct ShareGroupPartRow {
  Result (*init)(gles_context&, gles_share_group&);
  void (*term)(gles_share_group&);
};

// By ShareGroupPart.
constexpr ShareGroupPartRow kShareGroupParts[] = {
    {gles_share_group_textures_init, gles_share_group_textures_term},
    {gles_share_group_buffers_init, gles_share_group_buffers_term},
    {gles_share_group_renderbuffers_init, gles_share_group_renderbuffers_term},
    {gles_share_group_syncs_init, gles_share_group_syncs_term},
    {gles_share_group_programs_init, gles_share_group_programs_term},
    {gles_share_group_samplers_init, gles_share_group_samplers_term},
};
// Catches a missing row, but not two rows in the wrong order.
static_assert(std::size(kShareGroupParts) == to_underlying(ShareGroupPart::Count));

// Stops the rows before `started_rows` that serve the context's API, last first.
void destroy_context(gles_context* ctx, size_t started_rows) {
  // With 3 started rows this visits rows 2, 1 and 0. With 0 it stops no module and only the
  // context itself goes.
  while (started_rows > 0) {
    const SubModule& module = kSubModules[--started_rows];
    if (module.serves(ctx->api)) module.term(*ctx);
  }
  // Taken out of the context first, because the device is still needed after the context is
  // deleted. Its reference is dropped last, as the context's memory came from its heap.
  cctx_context& device = ctx->device;
  if (cinstr_tl_enabled()) cinstr_tl_obj_del(ctx);
  cmem_delete(ctx);
  cframe_scratch_forget_workgroup(device);
  cctx_release(&device);
}

Result upload_view_indices(cctx_context& context, gles_device& device) {
  std::vector<uint16_t> indices(gles_max_multiview_views());
  // Eight views give the values 0 to 7, 16 bytes in all.
  std::iota(indices.begin(), indices.end(), 0);
  size_t size = std::span(indices).size_bytes();
  TRY(cmem_gpu_heap_init(device.view_index_heap, context, kPageSizeLog2,
                         {MemChannel::GlesMultiview, MemFlag::CpuWrite | MemFlag::GpuRead}));
  return cmem_gpu_upload(device.view_index_heap, device.view_indices, indices.data(), size, kViewIndexAlignmentLog2);
}

}  // namespace

// The record is attached to the device context only once the upload has succeeded; until then the
// owning pointer deletes it on failure.
bool gles_device_init(cctx_context& context) {
  cmem_ptr<gles_device> device = cmem_make<gles_device>(cmem_default_heap(context));
  if (!device || failed(upload_view_indices(context, *device))) return false;
  context.gles = device.release();
  return true;
}

void gles_device_term(cctx_context& context) {
  // The device context loses its pointer at once, while the record lives until this function
  // returns, so the steps below can still use it.
  cmem_ptr<gles_device> device(std::exchange(context.gles, nullptr));
  gles_texture_device_term(*device);
  cmem_gpu_free(device->view_indices);
}

// When a part fails, the early return drops the only reference, which leads to
// gles_share_group_destroy. If Syncs fails, for instance, only Textures, Buffers and Renderbuffers
// are marked as started and get stopped. The context's share_group is set only on full success.
Result gles_share_group_create(gles_context& ctx) {
  auto group = RefPtr<gles_share_group>::adopt(cmem_new<gles_share_group>(ctx.heap));
  if (!group) return Result::OutOfMemory;
  for (size_t part = 0; part < std::size(kShareGroupParts); ++part) {
    TRY(kShareGroupParts[part].init(ctx, *group));
    group->started[part] = true;
  }
  ctx.share_group = std::move(group);
  return Result::Ok;
}

void gles_share_group_destroy(gles_share_group* group) {
  for (size_t part = 0; part < std::size(kShareGroupParts); ++part) {
    if (group->started[part]) kShareGroupParts[part].term(*group);
  }
  cmem_delete(group);
}

void ref_release(gles_share_group* group) {
  // The release reports true for the last reference, and the group is destroyed then.
  if (group->references.release()) gles_share_group_destroy(group);
}

gles_context::gles_context(cctx_context& device, const gles_context_options& options)
    : device(device),
      heap(cmem_default_heap(device)),
      options(options),
      api(options.major == 1 ? ApiKind::Gles1 : ApiKind::Gles2),
      operations(&gles_get_gles2_entry_ops()),  // The fixed-function module gives a GLES 1.x context its own.
      serial(++context_count) {}

gles_context* gles_ctx_create(cctx_context& device, gles_context* share, const gles_context_options& options) {
  gles_context* ctx = cmem_new<gles_context>(cmem_default_heap(device), device, options);
  if (!ctx) return nullptr;
  // This comes before any step that can fail, since destroy_context releases the device on each of
  // those paths.
  cctx_retain(device);
  if (cinstr_tl_enabled()) {
    cinstr_tl_obj_new(ctx);
    cinstr_tl_obj_attr(ctx, TimelineApi::OpenGles);
  }

  if (share) {
    // Copying the pointer takes another reference, so the group outlives the context that it came
    // from.
    ctx->share_group = share->share_group;
  } else if (failed(gles_share_group_create(*ctx))) {
    destroy_context(ctx, 0);
    return nullptr;
  }
  size_t started = 0;
  // Rows that do not serve the API are counted as well, and destroy_context skips them by the same
  // test. If the buffer module, row 6, fails in a GLES 1.x context, rows 5 to 0 are visited, and
  // the query and program rows among them are passed over.
  while (started < std::size(kSubModules)) {
    const SubModule& module = kSubModules[started];
    if (module.serves(ctx->api) && failed(module.init(*ctx))) break;
    ++started;
  }
  if (started == std::size(kSubModules)) return ctx;
  destroy_context(ctx, started);
  return nullptr;
}

// A forked child has none of the threads that would end its parent's work, for which the context's end would wait.
void gles_ctx_destroy(gles_context* ctx) {
  // Null is accepted and does nothing.
  if (ctx && !cctx_is_inherited(ctx->device)) destroy_context(ctx, std::size(kSubModules));
}

// Every later version answers 3, even for a context that was asked for with major version 2.
unsigned gles_ctx_api_major(const gles_context& ctx) { return ctx.api == ApiKind::Gles1 ? 1 : 3; }

void gles_ctx_share_version(unsigned& major, unsigned& minor, const gles_context& share) {
  if (major == 1) return;
  major = gles_ctx_api_major(share);
  minor = share.options.minor;
}

QueuePriority gles_ctx_get_priority(const gles_context& ctx) { return ctx.options.priority; }

gles_share_group* gles_get_share_group(const gles_context& ctx) { return ctx.share_group.get(); }

void gles_set_blob_cache_callbacks(gles_context& ctx, gles_blob_callbacks callbacks) {
  ctx.blob_callbacks = callbacks;
  // The forwarders point at the context's own copy of the callbacks, so they work only as long as
  // the context lives. The lambdas capture nothing, as they have to find the callbacks through the
  // user pointer.
  ctx.blob_forwarders.user = &ctx.blob_callbacks;
  ctx.blob_forwarders.get = [](const void* key, long key_size, void* value, long value_size, void* user) {
    return static_cast<gles_blob_callbacks*>(user)->get(key, key_size, value, value_size);
  };
  ctx.blob_forwarders.set = [](const void* key, long key_size, const void* value, long value_size, void* user) {
    static_cast<gles_blob_callbacks*>(user)->set(key, key_size, value, value_size);
  };
  ctx.blob_cache = callbacks ? &ctx.blob_forwarders : nullptr;
}

void gles_ctx_check_lost(gles_context& ctx) {
  // A context that is already lost returns here, so it adds at most one to the group's reset
  // count.
  if (!ctx.options.lose_on_reset || ctx.lost) return;
  ctx.lost = ctx.reset_pending = true;
  // This flag makes is_lost true for every context of the group, while ctx.lost marks only the one
  // that caused the reset.
  ctx.share_group->lost = true;
  ++ctx.share_group->reset_count;
}

GLenum gles_get_graphics_reset_status(gles_context& ctx) {
  gles_retire_finished_work(ctx);
  uint32_t count = ctx.share_group->reset_count;
  // The count is marked as seen even when the guilty answer follows, or the next call would report
  // the same reset again as unknown. Say context A takes the count from 0 to 1: A gets
  // GL_GUILTY_CONTEXT_RESET once, B of the same group, which had seen 0, gets
  // GL_UNKNOWN_CONTEXT_RESET once, and both then get GL_NO_ERROR.
  bool is_new = std::exchange(ctx.reset_count_seen, count) != count;
  if (std::exchange(ctx.reset_pending, false)) return GL_GUILTY_CONTEXT_RESET;
  return is_new ? GL_UNKNOWN_CONTEXT_RESET : GL_NO_ERROR;
}

}  // namespace quor
