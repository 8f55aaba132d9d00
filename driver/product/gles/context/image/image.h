// The storage of one image of a texture or renderbuffer, as the share group and as one context know it.
#pragma once

#include <mutex>

#include "cframe/frame.h"
#include "cpom/symbol.h"
#include "gles/context/context.h"
#include "gles/context/format/format.h"

namespace quor {

struct gles_fb_attachment;

// For sizes that have been checked not to be negative.
constexpr cobj_extent gles_extent(GLsizei width, GLsizei height, GLsizei depth = 1) {
  return {static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(depth)};
}

// Whether the context's version of GLES has the format for textures.
inline bool gles_api_has_format(const gles_context& ctx, gles_format format) {
  return format.has(ctx.api == ApiKind::Gles1 ? FormatFlag::Gles1 : FormatFlag::Gles2);
}

// On GLES 1.x a pair that does not combine is refused for its type when no format of that version has the type.
inline FormatError gles_api_format_error(const gles_context& ctx, FormatError error, GLenum type) {
  const bool is_later_type = ctx.api == ApiKind::Gles1 && !gles_format_type_known(type, FormatFlag::Gles1);
  return error == FormatError::Combination && is_later_type ? FormatError::Type : error;
}

// The share group's description.
struct gles_image_spec {
  RefPtr<cobj_surface> surface;          // Null for an image without pixels.
  RefPtr<cobj_surface> stencil_surface;  // Only FormatCode::Depth32FStencil8 has one.
  gles_format format;
  cobj_extent size;
  uint16_t samples = 0;  // 0 when single-sampled.

  bool operator==(const gles_image_spec&) const = default;
};

// The surfaces for a format, size and sample count; `stored_samples` is 0 where rendering resolves implicitly. An empty
// size gets none. Failure: GPU memory ran out.
Result gles_image_spec_allocate(gles_context& ctx, gles_image_spec& spec, unsigned stored_samples,
                                Flags<MemFlag> memory);
// An image that shows a surface of EGL's.
gles_image_spec gles_image_spec_for_surface(cobj_surface& surface);

// The record that all of a context's images on one shared surface use, so that they see each other's accesses.
struct gles_shared_deps {
  gles_shared_deps(gles_context& ctx, cobj_surface& surface) : ctx(ctx), surface(surface) {}

  gles_context& ctx;
  cobj_surface& surface;
  uint32_t users = 1;
  cdeps_tracker record;
};
inline void ref_retain(gles_shared_deps* shared) { ++shared->users; }
void ref_release(gles_shared_deps* shared);

// Gives a record of the context's pool back.
struct gles_deps_record_deleter {
  void operator()(cdeps_tracker* record) const { cmem_pool_delete(record); }
};
using gles_deps_record_ptr = std::unique_ptr<cdeps_tracker, gles_deps_record_deleter>;

// A record from the context's pool, not yet initialised. Null when memory ran out. It must be given back before the
// context's end.
gles_deps_record_ptr gles_deps_record_alloc(gles_context& ctx);

// A surface and the record of the accesses to it.
struct gles_image_plane {
  cobj_surface* surface = nullptr;
  cdeps_tracker* deps = nullptr;
};

// A context's copy of a description, with the records of the accesses to it.
struct gles_image_holder : gles_image_spec {
  cdeps_tracker& deps() { return shared_deps ? shared_deps->record : own_deps; }
  gles_image_plane plane() { return {surface.get(), &deps()}; }
  gles_image_plane stencil_plane() {
    return stencil_surface ? gles_image_plane{stencil_surface.get(), stencil_deps.get()} : plane();
  }

  cdeps_tracker own_deps;
  RefPtr<gles_shared_deps> shared_deps;  // While the surface is shared through EGL.
  gles_deps_record_ptr stencil_deps;     // From the context's pool, for a separate stencil surface.
};

// `parent`, which may be null, stands for all the images of a texture.
void gles_image_holder_init(gles_context& ctx, gles_image_holder& holder, cdeps_tracker* parent);
bool gles_image_holder_is_current(const gles_image_holder& holder, const gles_image_spec& spec);
// No frame may have the holder attached. On failure it is unchanged.
Result gles_image_holder_set(gles_context& ctx, gles_image_holder& holder, const gles_image_spec& spec);
// Whether an image may be shared with EGL: it has pixels, is not shared already, and has one sample and no separate
// stencil.
ImageExport gles_image_check_export(const gles_image_spec& image);
// Checks that, waits for the image's writers and marks its surface as shared. The holder is then no longer current.
ImageExport gles_image_holder_export(gles_context& ctx, gles_image_holder& holder);

// The node by which an attachment point holds a texture or renderbuffer.
struct gles_fb_observer {
  ListLink<gles_fb_observer> link;
  gles_fb_attachment* attachment = nullptr;
};

// A context's record of a texture or renderbuffer, and what the attachment points that show it ask of it. A
// renderbuffer is a single image at level 0, layer 0.
struct gles_image_owner : gles_context_object {
  using gles_context_object::gles_context_object;

  // The image of a level that holds a layer: a face, an array's layer or a layer-face. A three-dimensional level is
  // one image of all its slices, at layer 0. Null when it has never been defined.
  virtual gles_image_holder* level_image(uint32_t level, uint32_t layer) = 0;
  // The slices, or the layers, of a level, which a layered point shows.
  virtual uint32_t level_depth(uint32_t level) const = 0;
  // Whether GLES 3.x renders to the level: the base level always; another only of a texture whose levels form a
  // mipmap chain, which for a cube map includes that its faces match, and only within the chain that sampling uses.
  virtual bool renders_to_level(uint32_t level) = 0;
  // None for a renderbuffer.
  virtual std::optional<SamplerTarget> texture_target() const = 0;
  virtual bool has_fixed_sample_locations() const = 0;
  // Catches up with what other contexts did to the object. A failure is reported.
  virtual void catch_up() = 0;

  IntrusiveList<gles_fb_observer, &gles_fb_observer::link> observers;  // The attachment points that hold it.
};

// Where the GPU makes the copies that the CPU cannot: a frame of the context's own, into which each copy is recorded
// as a pass that draws the source into the destination. Between copies the frame has no attachments.
struct gles_transfer_engine {
  explicit gles_transfer_engine(gles_context& ctx) : ctx(ctx) {}

  gles_context& ctx;
  std::mutex mutex;  // Held for the recording and the flush of one copy.
  cframe_frame_ptr frame;
};

struct gles_deps_state {
  cutils_ptrdict shared_records;                   // From surfaces to their gles_shared_deps.
  cmem_pool records;                               // The images' second records.
  cmem_ptr<gles_transfer_engine> transfer_engine;  // Made on first use.
};

}  // namespace quor
