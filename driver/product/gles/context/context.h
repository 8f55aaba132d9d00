// The record behind every GLES context, and what it shares with others.
//
// An entry point reaches its body by name: glBindBuffer(target, name) calls gles_bind_buffer(ctx, target, name), and so
// do its EXT, OES and KHR forms. The generated gles/entry_bodies.h declares them all; see context/entry/entries.txt.
#pragma once

#include <atomic>

#include "base/device_context.h"
#include "cmar/queue.h"
#include "cmem/gpu_heap.h"
#include "cpom/blob_cache.h"
#include "cutils/assert.h"
#include "gles/context/egl_interface.h"
#include "gles/context/entry/entry_bodies.h"
#include "gles/context/limits.h"
#include "gles/context/object.h"

namespace quor {

struct cframe_frame;
struct gles1_ff_state;
struct gles_draw_record;
struct gles_vertex_array;
enum class PrimitiveClass : uint8_t;
struct gles_buffer_state;
struct gles_debug_state;
struct gles_deps_state;
struct gles_draw_context;
struct gles_draw_state;
struct gles_fb_state;
struct gles_fixed_state;
struct gles_internal_binaries;
struct gles_internal_programs;
struct gles_placeholder_textures;
struct gles_program_context;
struct gles_query_state;
struct gles_renderbuffer_state;
struct gles_sampler_state;
struct gles_tess_tables;
struct gles_texture_state;
struct gles_transfer_state;
struct gles_vertex_state;
struct gles_xfb_state;

// The GLES part of a device-wide context.
struct gles_device {
  std::mutex mutex;                                 // Guards what is made on first use.
  std::array<cmem_ptr<char>, 2> extension_strings;  // By ApiKind.
  cmar_executor_queue* host_executor = nullptr;
  gles_placeholder_textures* placeholders = nullptr;
  std::shared_ptr<gles_internal_binaries> internal_binaries;
  std::shared_ptr<gles_tess_tables> tess_tables;
  cmem_gpu_heap view_index_heap;
  cmem_gpu_handle view_indices;  // 0, 1, ... as 16-bit values, one for each view.
};

// The parts of a share group, in the order in which they start and stop.
enum class ShareGroupPart : uint8_t { Textures, Buffers, Renderbuffers, Syncs, Programs, Samplers, Count };

struct gles_sync_pool;
struct gles_texture_pools;

struct gles_share_group {
  RefCount references;
  gles_object_namespace textures;
  gles_texture_pools* texture_pools = nullptr;  // One reference; each texture taken from them holds another.
  gles_object_namespace buffers;
  gles_object_namespace renderbuffers;
  cmem_pool renderbuffer_pool;  // Of the renderbuffer objects.
  gles_object_namespace syncs;
  gles_sync_pool* sync_pool = nullptr;  // One reference; each sync taken from it holds another.
  gles_object_namespace programs;       // And shaders. Like the others it holds gles_objects, which go with the group.
  gles_object_namespace samplers;
  cmem_pool sampler_pool;  // Of the sampler objects.
  // By ShareGroupPart: set once the part's init has succeeded, so that only those parts stop.
  std::array<bool, to_underlying(ShareGroupPart::Count)> started{};
  std::atomic<bool> lost = false;
  std::atomic<uint32_t> reset_count = 0;
  // Advances with every GL call of the group's contexts but the draws, and whenever EGL changes one of them. A draw may
  // repeat the jobs of the draw before it only while this stays.
  std::atomic<uint64_t> draw_generation = 1;
};

inline void ref_retain(gles_share_group* group) { group->references.retain(); }
void ref_release(gles_share_group* group);
// Makes the group of a context created without a share context, and stores it in the context. Fails with the result of
// the first part that could not start, or OutOfMemory.
Result gles_share_group_create(gles_context& ctx);
// When the last context of the group has gone: the objects of its namespaces go with it.
void gles_share_group_destroy(gles_share_group* group);

// The sync objects' part of a share group, whose pool outlives the group while a sync holds it. The init takes the
// creating context's heap; the term drops the group's references to the syncs it still names.
Result gles_share_group_syncs_init(gles_context& ctx, gles_share_group& group);
void gles_share_group_syncs_term(gles_share_group& group);

// The bodies of the entries that GLES 1.x and later versions both have, but answer differently.
struct gles_entry_ops {
  void (*active_texture)(gles_context&, GLenum texture);
  void (*disable)(gles_context&, GLenum cap);
  void (*enable)(gles_context&, GLenum cap);
  void (*get_booleanv)(gles_context&, GLenum pname, GLboolean* out);
  void (*get_floatv)(gles_context&, GLenum pname, GLfloat* out);
  void (*get_integerv)(gles_context&, GLenum pname, GLint* out);
  void (*get_pointerv)(gles_context&, GLenum pname, void** out);
  void (*get_pointerv_khr)(gles_context&, GLenum pname, void** out);  // The same function as get_pointerv.
  const GLubyte* (*get_string)(gles_context&, GLenum name);
  void (*hint)(gles_context&, GLenum target, GLenum mode);
  GLboolean (*is_enabled)(gles_context&, GLenum cap);
};

const gles_entry_ops& gles_get_gles2_entry_ops();

// What the draw and the vertex arrays ask of OpenGL ES 1.1, whose fixed function lies above them; its module sets them.
struct gles1_draw_hooks {
  // Both give the draw its stages. False when there is nothing to draw, or after raising an error. The second is for
  // the rectangle of glDrawTex, a strip of four vertices that needs no vertex array.
  bool (*prepare_draw)(gles_context& ctx, gles_draw_record& draw, PrimitiveClass primitive_class);
  bool (*prepare_draw_tex)(gles_context& ctx, gles_draw_record& draw);
  // Once the primary draw state has its program and its pools.
  Result (*upload_constants)(gles_context& ctx);
  // For a new vertex array object.
  void (*vertex_array_init)(gles_vertex_array& vao);
  // Another vertex array object was bound: whether its colour array is enabled decides whether the fragment programs
  // take the interpolated colour in place of the current one.
  void (*vertex_array_bound)(gles_context& ctx, const gles_vertex_array& vao);
};

// The capabilities of glEnable that are one bit each.
enum class Capability : uint32_t {
  CullFace = 1 << 0,
  DebugOutput = 1 << 1,
  DebugOutputSynchronous = 1 << 2,
  DepthTest = 1 << 3,
  Dither = 1 << 4,
  PolygonOffsetFill = 1 << 5,
  SampleAlphaToCoverage = 1 << 6,
  SampleCoverage = 1 << 7,
  ScissorTest = 1 << 8,
  StencilTest = 1 << 9,
  Multisample = 1 << 11,  // Only GLES 1.x can turn it off.
  PrimitiveRestart = 1 << 13,
  RasterizerDiscard = 1 << 14,
  PixelLocalStorage = 1 << 15,
  FetchPerSample = 1 << 16,
  SampleMask = 1 << 18,
  BlendAdvancedCoherent = 1 << 19,
  SampleShading = 1 << 21,
};
QUOR_FLAG_ENUM(Capability);

// What a draw has to know about the rest of the context.
enum class DrawStatus : uint32_t {
  OcclusionQuery = 1 << 0,
  TransformFeedback = 1 << 1,  // Active and not paused.
  RasterizerDiscard = 1 << 2,
  PrimitivesWrittenQuery = 1 << 3,
  PrimitivesGeneratedQuery = 1 << 4,
  EmptyClipBox = 1 << 5,
  SampleShadingChanged = 1 << 7,  // Until the built-in sample uniforms have been written.
  FragmentSideEffects = 1 << 8,
  TimerQuery = 1 << 9,
};
QUOR_FLAG_ENUM(DrawStatus);

enum class ApiKind : uint8_t { Gles1, Gles2 };

// What fences, waits, error reports and glEnable ask of the framebuffers, which lie above the context; their module
// sets them.
struct gles_framebuffer_hooks {
  // As gles_flush_framebuffers.
  Result (*flush)(gles_context& ctx, bool use_hook);
  // As gles_take_dropped_draws.
  bool (*take_dropped_draws)(gles_context& ctx);
  // The context's last wait was replaced: the draw framebuffer's frame takes it when it is next prepared.
  void (*wait_changed)(gles_context& ctx);
  // As gles_fb_set_pixel_local_storage.
  bool (*set_pixel_local_storage)(gles_context& ctx, bool enable);
};

struct gles_context {
  gles_context(cctx_context& device, const gles_context_options& options);

  bool is_enabled(Capability capability) const { return enabled.has(capability); }
  bool is_lost() const { return share_group->lost.load(std::memory_order_relaxed); }

  cctx_context& device;
  cmem_heap& heap;
  const gles_context_options options;
  const ApiKind api;
  const gles_entry_ops* operations = nullptr;
  const uint64_t serial;  // No other context of the process ever has it.
  RefPtr<gles_share_group> share_group;

  uint32_t entry_number = 0;
  gles_error error;
  Flags<Capability> enabled;
  Flags<DrawStatus> status;

  bool lost = false;           // By its own doing.
  bool reset_pending = false;  // This context caused a reset that it has not yet been told of.
  uint32_t reset_count_seen = 0;
  // Images of this context's textures and renderbuffers that threads where it was not current made; their records
  // here have not yet caught up with that.
  std::atomic<uint32_t> images_made_elsewhere = 0;
  uint32_t images_made_elsewhere_seen = 0;
  gles_blob_callbacks blob_callbacks;
  gles_blob_cache blob_forwarders;
  const gles_blob_cache* blob_cache = nullptr;  // For the compiler; null unless EGL gave both callbacks.
  RefPtr<cmar_queue> queue;                     // For host commands.

  // Each sub-module's init makes its state with cmem_new, and its term deletes it. See modules.h. A GLES 1.x context
  // has no programs, queries, samplers or xfb, and a later one no fixed_function.
  gles_fixed_state* state = nullptr;
  gles_draw_state* draw_state = nullptr;  // The primary block, made by the state module.
  gles_debug_state* debug = nullptr;
  gles_internal_programs* internal_programs = nullptr;
  gles_transfer_state* transfer = nullptr;
  gles_deps_state* deps = nullptr;
  gles_program_context* programs = nullptr;
  gles_query_state* queries = nullptr;
  gles_buffer_state* buffers = nullptr;
  gles_renderbuffer_state* renderbuffers = nullptr;
  gles_texture_state* textures = nullptr;
  gles_sampler_state* samplers = nullptr;
  gles_vertex_state* vertex = nullptr;
  gles_fb_state* framebuffers = nullptr;
  const gles_framebuffer_hooks* framebuffer_hooks = nullptr;  // Set with framebuffers, and kept to the end.
  gles_xfb_state* xfb = nullptr;
  gles_draw_context* draw = nullptr;
  gles1_ff_state* fixed_function = nullptr;  // Of a GLES 1.x context.
  const gles1_draw_hooks* gles1 = nullptr;   // Likewise.
};

// Whatever a draw is built from may have changed, in this context or in its share group.
inline void gles_note_draw_inputs_changed(gles_context& ctx) {
  ctx.share_group->draw_generation.fetch_add(1, std::memory_order_relaxed);
}
inline uint64_t gles_draw_generation(const gles_context& ctx) {
  return ctx.share_group->draw_generation.load(std::memory_order_relaxed);
}

// Marks the context and its share group as lost, if the context asked to be on a reset.
void gles_ctx_check_lost(gles_context& ctx);
// Whether the context is current on the calling thread, which alone may use its state.
bool gles_is_current_here(const gles_context& ctx);
// From a thread where the context is not current, after an image of one of its textures or renderbuffers was made.
inline void gles_note_image_made_elsewhere(gles_context& ctx) {
  ctx.images_made_elsewhere.fetch_add(1, std::memory_order_release);
}

// 8 or 4, by the GPU's features.
unsigned gles_max_multiview_views();

}  // namespace quor
