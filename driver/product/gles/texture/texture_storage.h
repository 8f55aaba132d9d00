// Giving textures their images: defining, writing, sharing them with EGL, generating mipmaps.
#pragma once

#include "gles/texture/texture.h"

namespace quor {

// Give a mutable texture, whose record is current, fresh storage of undefined contents, and end its sharing with EGL.
// The first is for one two-dimensional image: a level of a target with one image a level, or a face of a cube map,
// whose other faces stay. The second is for a whole level: a three-dimensional one, whose depth counts slices, or every
// layer (layer-face) of an array's level, as many as the depth of `shape`, whose other layers go.
Result gles_texture_define_image_2d(gles_context_texture& texture, uint32_t level, uint32_t face,
                                    const gles_image_spec& shape);
Result gles_texture_define_image(gles_context_texture& texture, uint32_t level, const gles_image_spec& shape);
// Replaces all images with what `define` puts into the emptied object.
Result gles_texture_replace_images(gles_context_texture& texture, const std::function<Result(gles_texture&)>& define);
// Empties a texture bound to a pbuffer, which EGL then hears of.
Result gles_texture_release_pbuffer_image(gles_context_texture& texture);
// eglBindTexImage's work: the bound 2D texture takes the pbuffer's colour buffer as a level. BadInput when the texture
// is immutable, OutOfMemory when the buffer cannot be a level. The texture's name goes to `texture_name`.
Result gles_texture_bind_tex_image(gles_context& ctx, cobj_surface& surface, cdeps_tracker& deps, int level,
                                   bool mipmap, uint32_t& texture_name);
// eglReleaseTexImage's work. BadInput when the texture shows no pbuffer.
Result gles_texture_release_tex_image(gles_context& ctx, uint32_t texture_name, int level);
// Gives the texture copies of the images that it shares with EGL, but for the `doomed` one, which may be null. It
// is then no sibling of an EGLImage any more, but a pbuffer stays bound.
Result gles_texture_orphan_egl_images(gles_context_texture& texture, const gles_image_holder* doomed);
// Gives layers of a level the storage that `shape` asks for, unless they have that. The object's mutex is held.
Result gles_texture_define_layers(gles_context& ctx, gles_texture& object, uint32_t level, uint32_t first_layer,
                                  uint32_t layer_count, const gles_image_spec& shape);
// Copies the images that are not shareable (gles_image_is_shareable) into shareable storage on the GPU, before an
// image unit writes the texture or EGL shares one of its images. Images converted before a failure keep their new
// storage, and the record catches up with them either way.
Result gles_texture_make_storage_shareable(gles_context_texture& texture);
// The checks before a call gives the texture other images. It also syncs the record. False after raising an error.
bool gles_texture_prepare_level(gles_context_texture& texture);
// Writes a region of a level. For the array targets and cube maps its z and depth count layers. Then GL_GENERATE_MIPMAP
// has its effect.
Result gles_texture_write_region(gles_context_texture& texture, uint32_t level, const cobj_region& region,
                                 const gles_client_pixels& pixels);
// The steps of that, once the level is no frame's target: a region of a 3D level, and the same rectangle of
// consecutive layers (or faces), each from the next image of `pixels`. Out of memory when a layer or the level is
// missing or too small, which another context's redefinition may cause.
Result gles_texture_write_region_3d(gles_context_texture& texture, uint32_t level, const cobj_region& region,
                                    const gles_client_pixels& pixels);
Result gles_texture_write_layers(gles_context_texture& texture, uint32_t level, const cobj_region& region,
                                 const gles_client_pixels& pixels);
// The rectangle of the area, into one image. Out of memory when the image is missing or too small.
Result gles_texture_write_region_2d(gles_context_texture& texture, gles_image_holder* image, const cobj_region& area,
                                    const gles_client_pixels& pixels);
// glGenerateMipmap on a record. It raises its errors.
void gles_generate_mipmap_object(gles_context_texture& texture);
// The checks before that, on an up-to-date record: false, after raising an error, when the base level cannot be
// generated from, and false without an error when it has no pixels.
bool gles_texture_prepare_mipmap_generation(const gles_context_texture& texture);
// After a level's pixels have changed: GL_GENERATE_MIPMAP makes the others follow the first.
Result gles_texture_generate_mipmap_hook(gles_context_texture& texture, uint32_t level);
// An empty image of the record, whose dependency record is a child of the texture's. Null when memory ran out.
cmem_ptr<gles_image_holder> gles_texture_holder_create(gles_context_texture& texture);
// Gives a holder of a level the object's image, unless it has that already; the framebuffer points that attach the
// level first let go of its old storage. `changed` says whether the holder took the image.
Result gles_texture_holder_changed(gles_context_texture& texture, uint32_t level, gles_image_holder& holder,
                                   const gles_image_spec& image, bool& changed);
// Makes the record's level at least that many layers long.
Result gles_texture_grow_image_table(gles_context_texture& texture, uint32_t level, uint32_t layer_count);
// Syncs a buffer texture, and points its image at the buffer's current storage. Without texels it has none. False
// after raising an error.
bool gles_texture_buffer_sync_for_draw(gles_context_texture& texture);
// The same for an image unit. When the unit may write the buffer, the draw takes it as written, which may move its
// storage, and the texture follows.
bool gles_texture_buffer_refresh(gles_draw_record& draw, gles_context_texture& texture, GLenum access, JobSlot slot);
// The bytes of the buffer that a buffer texture shows.
uint64_t gles_texture_buffer_size(const gles_context_texture& texture);

}  // namespace quor
