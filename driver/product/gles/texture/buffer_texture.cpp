// Buffer textures. Their one image belongs to the context's record alone, and lies in the buffer's current storage.

#include <algorithm>

#include "gles/texture/texture.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

constexpr GLenum kTexelFormats[] = {GL_R8,     GL_R16F,    GL_R32F,    GL_R8I,     GL_R16I,     GL_R32I,
                                    GL_R8UI,   GL_R16UI,   GL_R32UI,   GL_RG8,     GL_RG16F,    GL_RG32F,
                                    GL_RG8I,   GL_RG16I,   GL_RG32I,   GL_RG8UI,   GL_RG16UI,   GL_RG32UI,
                                    GL_RGB32F, GL_RGB32I,  GL_RGB32UI, GL_RGBA8,   GL_RGBA16F,  GL_RGBA32F,
                                    GL_RGBA8I, GL_RGBA16I, GL_RGBA32I, GL_RGBA8UI, GL_RGBA16UI, GL_RGBA32UI};

unsigned texel_size(gles_format format) { return cobj_format_get_plane_bytes(format.word, 0); }

// Points the image at the range of the buffer's current storage that the texture shows.
Result gles_texture_buffer_update(gles_context_texture& texture) {
  gles_image_spec spec;
  cobj_buffer_instance* storage = texture.buffer ? texture.buffer->instance.get() : nullptr;
  if (texture.buffer) {
    // Bytes left over after the last whole texel are not shown: 1000 usable bytes of GL_RGBA32F,
    // 16 bytes each, give 62 texels.
    uint64_t texels = std::min<uint64_t>(gles_texture_buffer_size(texture) / texel_size(texture.texel_format),
                                         gles_limits::kTextureBufferTexels);
    spec = {.format = texture.texel_format, .size = gles_extent(texels, 1)};
  }
  TRY(gles_texture_grow_image_table(texture, 0, 1));
  gles_image_holder& image = *texture.levels[0].holders[0];
  // An image without a surface has no offset to compare and counts as in place, so that an empty
  // one is not set again at each draw.
  bool is_in_place = !image.surface || cobj_surface_get_image(*image.surface)->parts[0].offset == texture.buffer_offset;
  // texel_storage holds a reference, so a new storage cannot turn up at the address of the one
  // seen last and pass for it.
  if (texture.texel_storage == storage && is_in_place && image.format == spec.format && image.size == spec.size)
    return Result::Ok;

  // A range shorter than one texel makes no surface; the image is then set without one.
  if (spec.size.width > 0) {
    spec.surface =
        gles_buffer_create_texel_surface(*texture.buffer, spec.format.word, spec.size.width, texture.buffer_offset);
    if (!spec.surface) return Result::Failure;
  }
  TRY(gles_image_holder_set(texture.owner, image, spec));
  texture.levels[0].layer_count = 1;
  // Recorded only after the image was set, so a failure above is tried again on the next call.
  texture.texel_storage = RefPtr(storage);
  gles_texture_invalidate(texture, true);
  return Result::Ok;
}

// A size of 0 stands for the whole buffer, whatever becomes of that.
void attach_buffer(gles_context& ctx, GLenum target, GLenum internal_format, GLuint name, uint64_t offset,
                   uint64_t size) {
  if (!gles_require_texture_target(ctx, target, TargetUse::Buffer)) return;
  if (!std::ranges::count(kTexelFormats, internal_format))
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadInternalFormat);
  gles_buffer_record* buffer = name == 0 ? nullptr : gles_buffer_lookup(ctx, name, BufferLookup::Existing);
  if (name != 0 && !buffer) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadBuffer);
  // The sum cannot wrap: offset and size come from signed arguments that were refused when
  // negative. A buffer of 256 bytes with offset 64 and size 256 gives 320 and is refused.
  if (buffer && offset + std::max<uint64_t>(size, 1) > buffer->size)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::RangeBeyondBuffer);
  // Only the settings of the shared object change here. The image is made by
  // gles_texture_buffer_update once the context's record is synced for a draw.
  gles_check(ctx, gles_texture_change(gles_bound_texture(ctx, SamplerTarget::Buffer), [&](gles_texture& object) {
               object.settings.buffer_object = RefPtr(buffer ? &buffer->shared() : nullptr);
               object.settings.texel_format = gles_sized_internal_format(internal_format);
               object.settings.buffer_offset = buffer ? offset : 0;
               object.settings.buffer_size = buffer ? size : 0;
               return Result::Ok;
             }));
}

}  // namespace

uint64_t gles_texture_buffer_size(const gles_context_texture& texture) {
  return gles_indexed_buffer_binding{texture.buffer, texture.buffer_offset, texture.buffer_size}.usable_size();
}

// The order matters: the record first takes over the object's settings, then finds the context's
// own record of the buffer they name, then brings that up to date, and only then compares the
// buffer's storage with the image's. False when a step fails.
bool gles_texture_buffer_sync_for_draw(gles_context_texture& texture) {
  if (!gles_texture_sync_if_stale(texture)) return false;
  if (!texture.buffer_object) {
    texture.buffer.reset();
  } else if (!texture.buffer || &texture.buffer->shared() != texture.buffer_object.get()) {
    texture.buffer = gles_buffer_context_record(texture.owner, *texture.buffer_object);
    if (!texture.buffer) return false;
  }
  if (texture.buffer) gles_buffer_sync(*texture.buffer);
  return gles_check(texture.owner, gles_texture_buffer_update(texture));
}

bool gles_texture_buffer_refresh(gles_draw_record& draw, gles_context_texture& texture, GLenum access, JobSlot slot) {
  if (!gles_texture_buffer_sync_for_draw(texture)) return false;
  if (!texture.buffer) return true;
  if (access == GL_READ_ONLY) return gles_resource_add_buffer(draw, *texture.buffer, slot);
  // The binding for write access comes between two syncs, so that the image still matches should
  // that step change the buffer's storage.
  return gles_buffer_add_binding(draw, *texture.buffer, slot) && gles_texture_buffer_sync_for_draw(texture);
}

void gles_tex_buffer(gles_context& ctx, GLenum target, GLenum internal_format, GLuint buffer) {
  attach_buffer(ctx, target, internal_format, buffer, 0, 0);
}

void gles_tex_buffer_range(gles_context& ctx, GLenum target, GLenum internal_format, GLuint buffer, GLintptr offset,
                           GLsizeiptr size) {
  if (offset < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeOffset);
  // attach_buffer takes a size of 0 as the whole buffer, so a range of 0 bytes must be stopped
  // here.
  if (size < 1) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NonPositiveSize);
  if (offset % gles_limits::kTextureBufferAlignment != 0)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadOffsetAlignment);
  attach_buffer(ctx, target, internal_format, buffer, offset, size);
}

}  // namespace quor
