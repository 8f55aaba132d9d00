// The surface set that a context's texture record samples through, one view an image.

#include <gtest/gtest.h>

#include "gles/context/tests/client_modules.h"
#include "gles/entry_bodies.h"
#include "gles/texture/texture.h"

namespace quor {
namespace {

TEST(TextureViews, ARedefinedImageIsKeptByNoView) {
  RefPtr<cctx_context> device = gles_test_device();
  ASSERT_TRUE(device);
  gles_context* ctx = gles_ctx_create(*device, nullptr, {.major = 3, .egl = &kNoEgl});
  ASSERT_TRUE(ctx);
  gles_bind_texture(*ctx, GL_TEXTURE_2D, 1);
  gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gles_context_texture& texture = gles_bound_texture(*ctx, SamplerTarget::Texture2D);
  ASSERT_EQ(gles_texture_completeness(texture), Completeness::BaseLevel);
  ASSERT_TRUE(gles_texture_get_descriptor(texture));
  RefPtr<cobj_surface_instance> first = cobj_surface_get_image(*texture.image(0)->surface);

  gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(first->references.count(), 1u) << "only this test holds the image that was replaced";
  ASSERT_EQ(gles_texture_completeness(texture), Completeness::BaseLevel);
  cobj_set_instance* sampled = gles_texture_get_descriptor(texture);
  ASSERT_TRUE(sampled);
  EXPECT_EQ(sampled->members[0], cobj_surface_get_image(*texture.image(0)->surface));
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
  gles_ctx_destroy(ctx);
}

}  // namespace
}  // namespace quor
