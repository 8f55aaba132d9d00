// Framebuffers: the objects that an application makes, and the two default ones through which it reaches EGL's
// surfaces. Each records its work into a frame, whose targets are its attachments as of the last completeness check.
#pragma once

#include "gles/context/image/transfer_engine.h"

namespace quor {

struct gles_draw_record;
struct gles_framebuffer;
struct gles_context_renderbuffer;

// The attachment points. Colour attachment i is point i.
inline constexpr unsigned kDepthPoint = gles_limits::kDrawBuffers;
inline constexpr unsigned kStencilPoint = kDepthPoint + 1;
inline constexpr unsigned kPointCount = kStencilPoint + 1;
using PointMask = uint32_t;
constexpr PointMask point_bit(unsigned point) { return PointMask{1} << point; }
inline constexpr PointMask kColorPoints = low_mask(gles_limits::kDrawBuffers);
inline constexpr PointMask kDepthStencilPoints = point_bit(kDepthPoint) | point_bit(kStencilPoint);

enum class AttachmentType : uint8_t { None, Texture, Renderbuffer, Window };

// Which images of a texture an attachment shows.
struct gles_fb_attach_params {
  uint32_t level = 0;
  uint32_t layer = 0;       // The face, slice, layer or layer-face; the first of several.
  uint32_t view_count = 0;  // 0 without multiview.
  uint32_t samples = 0;     // To render with, and resolve implicitly.
  bool layered = false;     // All layers of the level.

  bool operator==(const gles_fb_attach_params&) const = default;
};

struct gles_fb_attachment : gles_fb_attach_params {
  gles_framebuffer* framebuffer = nullptr;
  TargetKind kind = TargetKind::Color;
  uint8_t color_index = 0;
  AttachmentType type = AttachmentType::None;
  RefPtr<gles_image_owner> object;
  gles_fb_observer observer;
  gles_format window_format;
  // Renders with samples that it stores as one: samples were given at attach time, or a renderbuffer's storage was
  // made so.
  bool resolves_implicitly = false;
};

struct gles_fb_defaults {
  GLint width = 0, height = 0, layers = 0;
  GLint requested_samples = 0, samples = 0;
  GLint fixed_sample_locations = GL_FALSE;
};

struct gles_framebuffer {
  gles_framebuffer(gles_context& ctx, GLuint name);

  bool is_default() const { return name == 0; }
  // Null for GL_NONE, and when nothing is attached there.
  gles_fb_attachment* read_point();
  // The points that draws and clears may write.
  PointMask drawn_points() const { return attached & (draw_buffers | kDepthStencilPoints); }

  gles_context& ctx;
  const GLuint name;
  gles_label label;
  cframe_frame_ptr own_frame;
  cframe_frame* frame = nullptr;  // A default framebuffer borrows that of its surface, and has none without one.

  std::array<gles_fb_attachment, kPointCount> points;
  PointMask attached = 0;
  PointMask draw_buffers = point_bit(0);
  PointMask read_buffer = point_bit(0);
  gles_fb_defaults defaults;

  // What the completeness check finds. They count only while `dirty` is clear.
  bool dirty = true;
  gles_orientation orientation;  // With the size of the render area.
  uint32_t samples = 0;
  uint32_t layer_count = 1;
  uint32_t view_count = 0;
  bool resolves_implicitly = false;
  PointMask unblendable = 0;

  gles_surface_callback acquire_hook, flush_hook;
  uint32_t readback_count = 0;  // Of read-backs through a resolve since the last draw.
};

// The point that the lowest of `points` names; null for none.
inline gles_fb_attachment* gles_fb_get_attachment(gles_framebuffer& framebuffer, PointMask points) {
  return points ? &framebuffer.points[std::countr_zero(points)] : nullptr;
}
inline gles_fb_attachment* gles_framebuffer::read_point() {
  return gles_fb_get_attachment(*this, attached & read_buffer);
}

struct gles_fb_state {
  explicit gles_fb_state(gles_context& ctx) : default_draw(ctx, 0), default_read(ctx, 0) {}

  gles_framebuffer default_draw, default_read;
  gles_framebuffer* draw = &default_draw;
  gles_framebuffer* read = &default_read;
  gles_object_namespace names;
  bool changed;  // The draw state does not reflect `draw`.
  cframe_frame_ptr compute_frame;

  std::array<float, 4> clear_color;
  float clear_depth;
  GLint clear_stencil;
};

// The flags and clear values of a new context.
void gles_fb_state_init(gles_fb_state& state);
// Lets go of the attached objects and of the framebuffer object's frame, then frees it. Null is ignored.
void gles_fb_destroy(gles_framebuffer* framebuffer);

// Deletes the frame of a framebuffer object, which then has none. A default framebuffer's frames belong to EGL.
void gles_fb_detach_frame(gles_framebuffer& framebuffer);
// A default framebuffer while no surface is bound to it, which GL calls one that does not exist.
inline bool gles_fb_is_default_without_frame(const gles_framebuffer& framebuffer) {
  return framebuffer.is_default() && !framebuffer.frame;
}

inline gles_framebuffer& gles_draw_framebuffer(const gles_context& ctx) { return *ctx.framebuffers->draw; }
// From GL's coordinates into those of the framebuffer's stored surface, which a window may have turned or flipped.
inline gles_rect gles_fb_rect_apply_transform(const gles_framebuffer& framebuffer, const gles_rect& rect) {
  return gles_rect_apply_surface_transform(rect, framebuffer.orientation);
}
inline gles_framebuffer& gles_read_framebuffer(const gles_context& ctx) { return *ctx.framebuffers->read; }

// ---- For the draw path. Those with a bool result give false after raising an error.

// Only GL_FRAMEBUFFER_COMPLETE is cached.
GLenum gles_fb_check_status(gles_framebuffer& framebuffer);
// Raises GL_INVALID_FRAMEBUFFER_OPERATION otherwise.
bool gles_fb_require_complete(gles_framebuffer& framebuffer);

// Readies the draw framebuffer and the primary draw state, and checks blending against the attachments. It gives the
// draw its frame, the written and read masks of its job list, and the memory of the active queries as resources.
bool gles_fb_begin_draw(gles_context& ctx, gles_draw_record& draw);
// For a dispatch, which goes to a frame of its own.
bool gles_compute_frame_attach(gles_context& ctx, gles_draw_record& draw);
// Before a clear or a blit.
bool gles_fb_prepare_for_draw(gles_context& ctx);

// Made on first use; null when memory ran out.
cframe_frame* gles_compute_frame(gles_context& ctx);
Result gles_compute_frame_flush(gles_context& ctx);
// Hands over the work that must come before the window's frame, as eglSwapBuffers and eglMakeCurrent need it; a bound
// window frame itself is left to gles_drawable_flush. `acquire_first` makes sure that the window has a buffer.
Result gles_flush_default_framebuffer(gles_context& ctx, bool acquire_first);
// Ends the pass of the compute frame, then the framebuffer's, or gives the latter up when nothing in it need be
// rendered; glFinish waits for what it submitted. A framebuffer that is not drawn to is ordered behind the window. With
// `use_hook`, EGL's swap callback may do the framebuffer's part.
Result gles_fb_flush(gles_framebuffer& framebuffer, bool use_hook = false);
// The same for every frame of the context that may hold work.
Result gles_flush_framebuffers(gles_context& ctx, bool use_hook);
// Whether draws into the bound framebuffers or the window, in passes not yet flushed, have been dropped on the GPU for
// want of memory since the last call.
bool gles_take_dropped_draws(gles_context& ctx);

// Within the pixel, in GL's orientation. `index` is below the complete framebuffer's sample count.
std::array<float, 2> gles_fb_sample_position(const gles_framebuffer& framebuffer, unsigned index);

// ---- Bindings

// Null after raising an error.
gles_framebuffer* gles_fb_for_target(gles_context& ctx, GLenum target);
// Binding another draw framebuffer ends the pass of a framebuffer object that was bound.
void gles_fb_set_binding(gles_context& ctx, DrawableSide side, gles_framebuffer& framebuffer);
// How a window framebuffer's buffers are stored. The next completeness check takes the size of the render area from
// the frame again, in the new orientation.
void gles_fb_set_rotation(gles_framebuffer& framebuffer, Rotation rotation);
void gles_fb_set_y_inverted(gles_framebuffer& framebuffer, bool y_inverted);
// Gives the framebuffer's frame its orientation. The framebuffer must have a frame.
void gles_fb_apply_orientation(gles_framebuffer& framebuffer);
// Flushes the frame that was bound for drawing, then gives the default framebuffers these frames, or none.
void gles_fb_bind_window_surfaces(gles_context& ctx, const gles_drawable_binding& draw,
                                  const gles_drawable_binding& read);
// Has the colour buffers of the frames of the default framebuffers and the bound ones, each framebuffer once, begin
// their access by the CPU after what the frames have drawn into them.
void gles_wait_native_frames(gles_context& ctx);
// Declares the contents of the attachments among the points undefined, those that the area covers whole when there is
// one. The framebuffer must be complete.
void gles_fb_invalidate(gles_framebuffer& framebuffer, PointMask points, std::optional<gles_rect> area);
// Every change to a framebuffer ends with this.
void gles_fb_note_changed(gles_framebuffer& framebuffer);
// For glEnable and glDisable. False after raising an error.
bool gles_fb_set_pixel_local_storage(gles_context& ctx, bool enable);

// ---- Attachments

// The points that a call of the glFramebufferRenderbuffer or glFramebufferTexture families names, of the framebuffer
// bound at its target. It converts to false after an error has been raised.
struct gles_fb_destination {
  gles_framebuffer* framebuffer = nullptr;
  PointMask points = 0;

  explicit operator bool() const { return points != 0; }
};
gles_fb_destination gles_fb_find_destination(gles_context& ctx, GLenum target, GLenum attachment);
// Attaches those images of the texture to the points, each of which lets go of what it held. A null texture only
// detaches.
void gles_fb_attach_texture_image(gles_fb_destination destination, gles_image_owner* texture,
                                  const gles_fb_attach_params& params);

// The points that an attachment enum names. None after raising an error.
PointMask gles_fb_attachment_bit(gles_framebuffer& framebuffer, GLenum attachment);
// The points that the mask of glClear or glBlitFramebuffer names. Empty after raising an error.
std::optional<PointMask> gles_fb_parse_buffer_mask(gles_context& ctx, GLbitfield mask);
BufferMask gles_fb_buffers_of(PointMask points);
// The image that a texture or renderbuffer point shows as its layer `index`; null when there is none.
gles_image_holder* gles_fb_attachment_image(const gles_fb_attachment& point, uint32_t index = 0);
// The surface of that image which the point renders to: a stencil point's own, where the image keeps its stencil apart.
gles_image_plane gles_fb_attachment_surface(const gles_fb_attachment& point, uint32_t index = 0);
// Which slice of that image.
uint32_t gles_fb_attachment_slice(const gles_fb_attachment& point, uint32_t index = 0);
gles_format gles_fb_attachment_format(const gles_fb_attachment& point);
// The width and height of the point's image, of its renderbuffer or of the window, in GL's orientation, as a rectangle
// at the origin. They may exceed the render area. Empty for a point that shows nothing.
gles_rect gles_fb_attachment_size(const gles_fb_attachment& point);
uint32_t gles_fb_attachment_layer_count(const gles_fb_attachment& point);
bool gles_fb_attachment_resolves_implicitly(const gles_fb_attachment& point);
// Makes the point one of the framebuffer's, with nothing attached.
void gles_fb_attachment_reset(gles_framebuffer& framebuffer, gles_fb_attachment& point, TargetKind kind,
                              uint8_t color_index);
// Hands the images of a complete point to the frame, or takes them away, which flushes what was recorded for them.
Result gles_fb_attachment_rebind(gles_fb_attachment& point);
Result gles_fb_attachment_unbind(gles_fb_attachment& point);
void gles_fb_attachment_detach(gles_fb_attachment& point);
// Brings the attached objects up to date with other contexts.
void gles_fb_refresh_attachments(gles_framebuffer& framebuffer);
// Before the context takes an EGLImage: when another thread has made an image of one of its textures or renderbuffers,
// the records that it may use without a look-up, those of the bound framebuffers, catch up, and its work so far
// completes. Its later work on the source and on any sibling of the image is then tracked in one record, as that of an
// image made here is.
void gles_fb_catch_up_images_made_elsewhere(gles_context& ctx);

// Before an image of that level gets other storage: takes it out of every frame, and has completeness checked again.
Result gles_fb_observers_mark_dirty(gles_image_owner& object, uint32_t level);
// Has the framebuffers that render to a level of the object other than level 0, or with `from_every_level` to any,
// check their completeness again: whether the object's levels form a mipmap chain may have changed.
void gles_fb_observers_recheck_levels(gles_image_owner& object, bool from_every_level);
// A renderbuffer's storage now resolves implicitly, or no longer does: the points that show it follow, and have
// completeness checked again where that changed.
void gles_fb_observers_set_msrtt(gles_image_owner& object, bool resolves_implicitly);
// Whether one of the framebuffer's points shows one of these levels of the texture.
bool gles_fb_has_texture_attached(const gles_framebuffer& framebuffer, const gles_image_owner& texture,
                                  uint32_t first_level = 0, uint32_t last_level = UINT32_MAX);
// Flushes the draw framebuffer when one of its points shows the object, after which the object's dependency records
// and instances reflect all that was drawn.
Result gles_image_flush_if_attached(const gles_image_owner& object);
// False after raising an error, when pixel local storage forbids giving the object other storage.
bool gles_fb_allows_redefinition(const gles_image_owner& object);
// For an object that is deleted or leaves the context: the bound draw framebuffer, then the bound read one, let go of
// it. Each that shows it is flushed first; the points that hold it are detached depth and stencil first.
void gles_fb_texture_changed(gles_image_owner& texture);
void gles_fb_renderbuffer_changed(gles_context_renderbuffer& renderbuffer);

// ---- Reading. Those without a Result give false or nothing after raising an error.

// Has EGL provide a buffer, if the framebuffer is a window's and has none.
Result gles_fb_acquire_window_buffer(gles_framebuffer& framebuffer);
// Before a draw or clear is recorded into the framebuffer. False after raising an error.
bool gles_fb_acquire_draw_buffer(gles_framebuffer& framebuffer);
// Before the read framebuffer is read; it must be complete. False after raising an error.
bool gles_fb_acquire_read_buffer(gles_context& ctx);
// The checks of glCopyTex*, on the read framebuffer.
bool gles_fb_check_copy_source(gles_context& ctx, gles_format destination, bool sizes_may_differ);

}  // namespace quor
