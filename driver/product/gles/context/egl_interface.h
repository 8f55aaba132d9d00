// All that EGL needs of GLES, and the few things GLES asks of EGL in return.
//
// A function that takes a context is called by the thread on which that is current, or while it is current on none.
#pragma once

#include <optional>
#include <span>

#include "cmar/queue.h"
#include "cobj/surface.h"

namespace quor {

struct cdeps_tracker;
struct cframe_box;
struct cframe_frame;
struct gles_context;
struct gles_share_group;

// ---- The module, and contexts

bool gles_device_init(cctx_context& device);
void gles_device_term(cctx_context& device);

struct gles_egl_image {
  RefPtr<cobj_surface> surface;
  std::optional<cobj_region> crop;
};

struct gles_egl_hooks {
  // Empty unless the handle is an EGLImage of the calling thread's current display.
  std::optional<gles_egl_image> (*get_image)(void* image);
  // A texture has let go of the pbuffer that eglBindTexImage gave it. No GLES lock is held.
  void (*unbind_tex_image_surface)(uint32_t texture_name, gles_share_group* group);
  // For glBufferStorageExternalEXT. BadInput for a client buffer that is none, or is smaller than `size`.
  Result (*import_external_buffer)(void* client_buffer, uint64_t size, Flags<MemFlag> flags,
                                   RefPtr<cobj_surface>& storage);
};

struct gles_context_options {
  unsigned major = 3;
  unsigned minor = 0;
  bool debug = false;
  bool robust_access = false;
  bool lose_on_reset = false;
  bool protected_content = false;
  QueuePriority priority = QueuePriority::Medium;
  const gles_egl_hooks* egl = nullptr;
};

// The context holds a reference to `device`. `share` may be null. Null when memory ran out.
gles_context* gles_ctx_create(cctx_context& device, gles_context* share, const gles_context_options& options);
// Waits for the context's work. A forked child that inherited the context only forgets it, as it does the device.
void gles_ctx_destroy(gles_context* ctx);

// 3, or 1 for GLES 1.x.
unsigned gles_ctx_api_major(const gles_context& ctx);
// A request for any major version but 1 takes the version of the context that it shares with.
void gles_ctx_share_version(unsigned& major, unsigned& minor, const gles_context& share);
QueuePriority gles_ctx_get_priority(const gles_context& ctx);
gles_share_group* gles_get_share_group(const gles_context& ctx);

// What the calling thread's GL calls go to. May be null.
void gles_set_current_context(gles_context* ctx);

// Null for a name that is null or no GL function.
using gles_proc_address = void (*)();
gles_proc_address gles_get_proc_address(const char* name);

struct gles_blob_callbacks {
  void (*set)(const void* key, long key_size, const void* value, long value_size) = nullptr;
  long (*get)(const void* key, long key_size, void* value, long value_size) = nullptr;

  explicit operator bool() const { return set && get; }
};
void gles_set_blob_cache_callbacks(gles_context& ctx, gles_blob_callbacks callbacks);

// ---- Drawables: the frames through which EGL's surfaces are rendered

enum class DrawableKind : uint8_t { Window = 1, Pbuffer = 2, Pixmap = 3 };

// Null when memory ran out.
cframe_frame* gles_drawable_create_frame(cctx_context& device, DrawableKind kind, unsigned samples);
// Waits for its work. Null is ignored.
void gles_drawable_destroy_frame(cframe_frame* frame);

struct gles_drawable_target {
  cobj_surface* surface = nullptr;  // Null detaches the target.
  cdeps_tracker* deps = nullptr;
  bool preserved = true;      // What the surface holds is loaded before the first pass.
  bool keeps_samples = true;  // Else multisampled rendering resolves into it.
};

// A target that is empty here stays as it is.
struct gles_drawable_attachments {
  std::optional<gles_drawable_target> stencil, depth, color;
  bool single_buffered = false;
};
Result gles_drawable_attach_surfaces(cframe_frame& frame, const gles_drawable_attachments& attachments);
cobj_extent gles_drawable_get_size(const cframe_frame& frame);

// A drawable with what its config says.
struct gles_drawable_binding {
  cframe_frame* frame = nullptr;  // Null without a surface.
  uint8_t red_bits = 0, green_bits = 0, blue_bits = 0, alpha_bits = 0;
  uint8_t depth_bits = 0, stencil_bits = 0;
  uint8_t samples = 0;
  bool srgb = false;
};

// Both drop the acquire callbacks. Bind first flushes the frame that was bound for drawing, and gives the frames the
// context's priority.
void gles_make_current_bind(gles_context& ctx, const gles_drawable_binding& draw, const gles_drawable_binding& read);
void gles_make_current_unbind(gles_context& ctx);
// On the first binding of a context.
void gles_make_current_viewport(gles_context& ctx, int width, int height);

enum class DrawableSide : uint8_t { Draw, Read };

// Also takes the frame's new size. BadInput for a rotation that is not 0, 90, 180 or 270 degrees.
Result gles_set_surface_transform(gles_context& ctx, DrawableSide side, unsigned degrees, bool y_inverted);

struct gles_surface_callback {
  Result (*function)(void* surface) = nullptr;
  void* surface = nullptr;
};
// It is called before each draw to or read from the window until it is replaced, which it may do itself.
void gles_set_acquire_buffer_callback(gles_context& ctx, DrawableSide side, gles_surface_callback callback);
// It takes the place of flushing the window's frame in glFlush and glFinish.
void gles_set_swap_callback(gles_context& ctx, gles_surface_callback callback);
gles_surface_callback gles_take_swap_callback(gles_context& ctx);

// ---- Flushing and presenting

// Hands over the work that must come before the window's frame. A bound window frame itself is left to
// gles_drawable_flush. `acquire_first` makes sure that the window has a buffer. False after a GL error.
bool gles_egl_flush(gles_context& ctx, bool acquire_first);
// Flushes the frame of the draw surface. `event` receives its completion, and `fence` an event that a native fence can
// be made of; both may be null.
Result gles_drawable_flush(gles_context& ctx, RefPtr<cmar_event>* event, RefPtr<cmar_event>* fence, bool back_buffer);
// Attaches another colour buffer to the draw surface's frame, keeping what has been recorded.
Result gles_drawable_set_color_buffer(gles_context& ctx, cobj_surface& surface, cdeps_tracker& deps);
// The frame of the draw surface, for damage, discards and preserved copies. Null without one.
cframe_frame* gles_drawable_frame(gles_context& ctx);
// Partial updates: only the tiles that the boxes touch, in the colour buffer's coordinates, are rendered into the frame
// of the draw surface; the others keep their pixels. BadInput without a frame.
Result gles_set_damage_region(gles_context& ctx, std::span<const cframe_box> boxes);
// The whole frame of the draw surface is rendered again, as after a present. Nothing without a frame.
void gles_drawable_reset_damage(gles_context& ctx);
// Native rendering may have changed the colour buffers.
void gles_wait_native(gles_context& ctx);

// ---- Fences

struct gles_sync;
void ref_retain(gles_sync* sync);
void ref_release(gles_sync* sync);

enum class SyncCondition : uint8_t { PriorCommandsComplete, ImplicitExternal };
enum class SyncWait : uint8_t { AlreadySignalled, TimeoutExpired, Satisfied, Failed };

// `may_swap` lets the flush run the swap callback. Null on failure.
RefPtr<gles_sync> gles_sync_create(gles_context& ctx, SyncCondition condition, bool may_swap);
// Without a timeout it waits for ever. `ctx_to_flush` may be null.
SyncWait gles_sync_client_wait(gles_context* ctx_to_flush, gles_sync& sync, std::optional<uint64_t> timeout_ns,
                               bool may_swap);
// Later GPU work of the context waits for the fence, or for the event.
Result gles_sync_server_wait(gles_context& ctx, gles_sync& sync, bool may_swap);
Result gles_transfer_wait_event(gles_context& ctx, cmar_event& event);
bool gles_sync_is_signalled(const gles_sync& sync);
cmar_event& gles_sync_get_event(const gles_sync& sync);

// ---- Textures and EGLImages

// eglBindTexImage, into the bound 2D texture. BadInput when that is immutable.
Result gles_bind_tex_image(gles_context& ctx, cobj_surface& surface, cdeps_tracker& deps, int level, bool mipmap,
                           uint32_t& texture_name);
// BadInput when the texture shows no pbuffer.
Result gles_release_tex_image(gles_context& ctx, uint32_t texture_name, int level);

enum class ImageExport : uint8_t { Ok, OutOfMemory, AlreadyShared, BadParameter };

// The surface for an EGLImage. They leave no GL error behind.
ImageExport gles_texture_2d_image_source(gles_context& ctx, uint32_t name, int level, RefPtr<cobj_surface>& surface);
ImageExport gles_texture_cube_image_source(gles_context& ctx, uint32_t name, int level, unsigned face,
                                           RefPtr<cobj_surface>& surface);
ImageExport gles_renderbuffer_egl_image_source(gles_context& ctx, uint32_t name, RefPtr<cobj_surface>& surface);

}  // namespace quor
