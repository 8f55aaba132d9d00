// Renderbuffer objects, and a context's records of them.
#pragma once

#include "gles/context/image/image.h"

namespace quor {

// From the share group's pool.
struct gles_renderbuffer final : gles_object {
  using gles_object::gles_object;
  void destroy() override;

  gles_image_spec image;
  bool resolves_implicitly = false;  // It is rendered with `image.samples`, but stores one sample.
};

// From the context's pool.
struct gles_context_renderbuffer final : gles_image_owner {
  gles_context_renderbuffer(gles_context& ctx, gles_renderbuffer& object);
  void destroy() override;
  gles_image_holder* level_image(uint32_t, uint32_t) override { return &image; }
  uint32_t level_depth(uint32_t) const override { return 1; }
  bool renders_to_level(uint32_t) override { return true; }
  std::optional<SamplerTarget> texture_target() const override { return std::nullopt; }
  bool has_fixed_sample_locations() const override { return true; }
  void catch_up() override;

  gles_renderbuffer& shared() const { return static_cast<gles_renderbuffer&>(*object); }

  gles_image_holder image;
  bool resolves_implicitly = false;
};

struct gles_renderbuffer_state {
  cmem_pool records;  // First, so that it outlives the records bound below.
  gles_ns_cache cache;
  RefPtr<gles_context_renderbuffer> bound;
};

// The record, up to date; null for a name without an object.
gles_context_renderbuffer* gles_renderbuffer_lookup(gles_context& ctx, GLuint name);
// Catches up with the object. A failure is reported.
void gles_context_renderbuffer_refresh(gles_context_renderbuffer& renderbuffer);
// Without storage, for a name that it is not yet bound to; null when memory ran out.
gles_renderbuffer* gles_renderbuffer_create(gles_context& ctx, GLuint name);
// Null unbinds.
void gles_renderbuffer_set_binding(gles_context& ctx, gles_context_renderbuffer* renderbuffer);

}  // namespace quor
