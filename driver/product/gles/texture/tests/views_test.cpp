// The surface set that a context's texture record samples through, one view an image.

#include <gtest/gtest.h>

#include <vector>

#include "gles/context/entry/entry_bodies.h"
#include "gles/context/tests/client_modules.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"

namespace quor {
namespace {

// A context with one texture bound, and what its sampling instance shows.
struct ViewsTest : testing::Test {
  // `ctx` stays null when there is no test device or the context can't be made, so each test
  // asserts on it before doing anything else.
  ViewsTest() : device(gles_test_device()) {
    if (device) ctx = gles_ctx_create(*device, nullptr, {.major = 3, .egl = &kNoEgl});
  }
  // The body runs before the members are destroyed, so the context ends while `device` still holds
  // its reference.
  ~ViewsTest() override {
    if (ctx) gles_ctx_destroy(ctx);
  }

  // The object for name 1 is made by its first bind. `target` and `index` must name the same
  // binding point, or the record returned is not the one just bound.
  gles_context_texture& bind(GLenum target, SamplerTarget index) {
    gles_bind_texture(*ctx, target, 1);
    return gles_bound_texture(*ctx, index);
  }
  // The images that the GPU samples, in the order of the set's views.
  static std::vector<cobj_surface_instance*> sampled(gles_context_texture& texture) {
    std::vector<cobj_surface_instance*> images;
    // An incomplete texture gives an empty list, so the size checks in the tests also catch lost
    // completeness.
    if (gles_texture_completeness(texture) == Completeness::Incomplete) return images;
    // Called for its side effect: a redefinition leaves the views pointing at nothing, and this
    // use points them at the current images again.
    gles_texture_get_descriptor(texture, true, 0);
    cobj_set_instance* instance = texture.view.own();
    if (!instance) return images;
    // The pointers carry no reference. A test that compares or inspects an image after replacing
    // it must hold a RefPtr of its own.
    for (const RefPtr<cobj_surface_instance>& member : instance->members) images.push_back(member.get());
    return images;
  }
  static cobj_surface_instance* image_of(const cobj_surface* surface) {
    return surface ? cobj_surface_get_image(*surface).get() : nullptr;
  }

  RefPtr<cctx_context> device;
  gles_context* ctx = nullptr;
};

TEST_F(ViewsTest, ARedefinedImageIsKeptByNoView) {
  ASSERT_TRUE(ctx);
  gles_context_texture& texture = bind(GL_TEXTURE_2D, SamplerTarget::Texture2D);
  gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  std::vector<cobj_surface_instance*> before = sampled(texture);
  ASSERT_EQ(before.size(), 1u);
  // This reference keeps the 4x4 image alive after its replacement, so that its count can still be
  // read.
  RefPtr<cobj_surface_instance> first(before[0]);

  gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Read before the texture is sampled again, so the views must have let go during the
  // redefinition itself and not at the next use.
  EXPECT_EQ(first->references.count(), 1u) << "only this test holds the image that was replaced";
  EXPECT_EQ(sampled(texture), std::vector{image_of(texture.image(0)->surface.get())});
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

TEST_F(ViewsTest, AReplacedCubeFaceIsSampledInItsPlace) {
  ASSERT_TRUE(ctx);
  gles_context_texture& texture = bind(GL_TEXTURE_CUBE_MAP, SamplerTarget::CubeMap);
  // A cube is complete only with all six faces at the same size and format.
  for (unsigned face = 0; face < kCubeFaceCount; ++face) {
    gles_tex_image2d(*ctx, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
  }
  std::vector<cobj_surface_instance*> before = sampled(texture);
  ASSERT_EQ(before.size(), kCubeFaceCount);
  // Face 3 is the negative Y face, in the middle of the order, so a view put in the wrong place
  // shows up.
  constexpr unsigned kReplaced = 3;
  // Holding the old face also keeps its address from being reused, without which the inequality
  // below could fail by chance.
  RefPtr<cobj_surface_instance> old_face(before[kReplaced]);

  // The same description again would keep the image, so the face goes through another size first.
  for (GLsizei size : {8, 4}) {
    // At size 8 the cube has one odd face and is incomplete. Size 4 makes it complete again with a
    // new image.
    gles_tex_image2d(*ctx, GL_TEXTURE_CUBE_MAP_POSITIVE_X + kReplaced, 0, GL_RGBA8, size, size, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
  }
  std::vector<cobj_surface_instance*> after = sampled(texture);
  ASSERT_EQ(after.size(), kCubeFaceCount);
  for (unsigned face = 0; face < kCubeFaceCount; ++face)
    EXPECT_EQ(after[face], image_of(texture.image(0, face)->surface.get())) << face;
  EXPECT_NE(after[kReplaced], old_face.get());
  EXPECT_EQ(old_face->references.count(), 1u) << "only this test holds the face that was replaced";
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

TEST_F(ViewsTest, FewerSampledLevelsHaveFewerViews) {
  ASSERT_TRUE(ctx);
  gles_context_texture& texture = bind(GL_TEXTURE_2D, SamplerTarget::Texture2D);
  // A 4x4 chain has the levels 4x4, 2x2 and 1x1. The default minification filter uses mipmaps, so
  // all three are sampled.
  gles_tex_storage2d(*ctx, GL_TEXTURE_2D, 3, GL_RGBA8, 4, 4);
  ASSERT_EQ(sampled(texture).size(), 3u);
  // Levels 0 and 1 remain, and the set must shrink from three views to two without keeping the
  // third.
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1);
  std::vector<cobj_surface_instance*> levels = sampled(texture);
  ASSERT_EQ(levels.size(), 2u);
  for (uint32_t level = 0; level < levels.size(); ++level)
    EXPECT_EQ(levels[level], image_of(texture.image(level)->surface.get())) << level;
  // With the maximum still at 1, level 1 is the only one left, and the first view must now show it
  // in place of level 0.
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
  EXPECT_EQ(sampled(texture), std::vector{image_of(texture.image(1)->surface.get())});
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

TEST_F(ViewsTest, TheStencilModeSamplesTheStencilPlane) {
  ASSERT_TRUE(ctx);
  gles_context_texture& texture = bind(GL_TEXTURE_2D, SamplerTarget::Texture2D);
  gles_tex_storage2d(*ctx, GL_TEXTURE_2D, 1, GL_DEPTH32F_STENCIL8, 4, 4);
  // Depth and stencil textures can't be filtered linearly. With the default filters this one would
  // be incomplete and `sampled` would return nothing.
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gles_image_holder& image = *texture.image(0);
  // The stencil plane is a surface of its own, which is how the two modes can be told apart by
  // image.
  ASSERT_TRUE(image.stencil_surface);
  EXPECT_EQ(sampled(texture), std::vector{image_of(image.surface.get())});
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
  EXPECT_EQ(sampled(texture), std::vector{image_of(image.stencil_surface.get())});
  // Going back to depth shows that the choice follows the parameter both ways, though no image was
  // redefined.
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_DEPTH_COMPONENT);
  EXPECT_EQ(sampled(texture), std::vector{image_of(image.surface.get())});
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

}  // namespace
}  // namespace quor
