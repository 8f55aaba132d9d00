// A texture object's version, which makes every context's record of it catch up: a call advances it only when it
// changed the object's images or settings.

#include <gtest/gtest.h>

#include "gles/context/entry/entry_bodies.h"
#include "gles/context/tests/client_modules.h"
#include "gles/texture/texture.h"

namespace quor {
namespace {

struct VersionTest : testing::Test, GlesTestContext {
  gles_context_texture& texture() { return gles_bound_texture(*ctx, SamplerTarget::Texture2D); }
  uint32_t version() { return texture().object->version; }
  void define(GLsizei size) {
    gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
};

TEST_F(VersionTest, OnlyACallThatChangesTheTextureAdvancesIt) {
  ASSERT_TRUE(ctx);
  gles_bind_texture(*ctx, GL_TEXTURE_2D, 1);
  define(4);
  RefPtr<cobj_surface> surface = texture().image(0)->surface;
  uint32_t defined = version();

  define(4);
  EXPECT_EQ(version(), defined) << "the same storage again";
  EXPECT_EQ(texture().image(0)->surface, surface);
  EXPECT_FALSE(texture().is_stale());

  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
  EXPECT_EQ(version(), defined) << "the value that the parameter had";

  define(8);
  EXPECT_GT(version(), defined);
  EXPECT_NE(texture().image(0)->surface, surface);
  EXPECT_FALSE(texture().is_stale());
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

}  // namespace
}  // namespace quor
