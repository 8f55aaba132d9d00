// Storage that shader image access and EGL's other clients may use: a mutable texture's images move into it, with
// their contents, before one of them becomes an EGLImage.

#include <gtest/gtest.h>

#include <array>

#include "gles/context/entry/entry_bodies.h"
#include "gles/context/entry/frame.h"
#include "gles/context/tests/client_modules.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

// Checks that moving a texture into shareable storage keeps its pixels, and that the shareable
// flag follows where the levels lie. The tests fill a texture with known colours and make it
// shareable, either by exporting an image or by a direct call. They then look at the surface's
// memory flags and read the pixels back through a framebuffer. The helpers work on texture name 1,
// so a test that wants them must put its texture there.
constexpr GLsizei kSize = 4;
using Pixels = std::array<uint32_t, kSize * kSize>;

Pixels pattern() {
  Pixels pixels;
  // Each pixel differs, so a swapped or shifted one shows. Index 5 gives 0xff050a0f, and the
  // largest, index 15, adds 0x0f1e2d, which never reaches the alpha byte.
  for (uint32_t index = 0; index < pixels.size(); ++index) pixels[index] = 0xff000000u | index * 0x010203u;
  return pixels;
}

bool in_shared_memory(const cobj_surface& surface) { return surface.memory_flags.has(MemFlag::CoherentLocal); }

// The context is made current for the length of a test. The destructor clears the pointer before
// the GlesTestContext base goes, so it never outlives the context.
struct ShareableStorageTest : testing::Test, GlesTestContext {
  ShareableStorageTest() { gles_current_context = ctx; }
  ~ShareableStorageTest() override { gles_current_context = nullptr; }

  gles_context_texture& texture_with_pattern() {
    gles_bind_texture(*ctx, GL_TEXTURE_2D, 1);
    Pixels pixels = pattern();
    gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return gles_bound_texture(*ctx, SamplerTarget::Texture2D);
  }
  // Level 0 of texture 1, through a framebuffer of its own.
  Pixels read_back(GLenum target = GL_TEXTURE_2D) {
    // Every call makes a new framebuffer and leaves it bound, so a test that draws into its own
    // must do so before reading back.
    GLuint framebuffer = 0;
    gles_gen_framebuffers(*ctx, 1, &framebuffer);
    gles_bind_framebuffer(*ctx, GL_FRAMEBUFFER, framebuffer);
    gles_framebuffer_texture2d(*ctx, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 1, 0);
    Pixels pixels = {};
    gles_read_pixels(*ctx, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }
};

TEST_F(ShareableStorageTest, AMutableTextureMovesIntoSharedStorageWithItsContentsWhenExported) {
  ASSERT_TRUE(ctx);
  gles_context_texture& texture = texture_with_pattern();
  // Holding a reference keeps the old surface alive, so its address cannot be reused and the later
  // inequality proves a real move.
  RefPtr<cobj_surface> before = texture.image(0)->surface;
  ASSERT_TRUE(before);
  EXPECT_FALSE(in_shared_memory(*before)) << "a mutable texture starts in the storage of its own context";
  EXPECT_FALSE(texture.shareable);

  RefPtr<cobj_surface> exported;
  ASSERT_EQ(gles_texture_2d_image_source(*ctx, 1, 0, exported), ImageExport::Ok);
  ASSERT_TRUE(exported);
  EXPECT_TRUE(in_shared_memory(*exported));
  EXPECT_NE(exported, before);
  // The texture must itself use the exported surface. A mere copy would let the two drift apart
  // after the next write.
  EXPECT_EQ(texture.image(0)->surface, exported);
  EXPECT_TRUE(texture.shareable);
  EXPECT_EQ(read_back(), pattern());
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

// Every face moves, with what the draw framebuffer has drawn into one of them and not yet flushed.
TEST_F(ShareableStorageTest, EveryFaceMovesWithWhatWasDrawnIntoIt) {
  ASSERT_TRUE(ctx);
  constexpr uint32_t kDrawnFace = 4;
  // Read as bytes in memory order this is ff 00 00 ff, opaque red, which matches the clear colour
  // below. The faces' own colours run from 0xff000010 to 0xff000015, so none can be mistaken for
  // it.
  constexpr uint32_t kRed = 0xff0000ffu;
  auto face_color = [](uint32_t face) { return 0xff000010u + face; };
  gles_bind_texture(*ctx, GL_TEXTURE_CUBE_MAP, 1);
  for (uint32_t face = 0; face < kCubeFaceCount; ++face) {
    Pixels pixels;
    pixels.fill(face_color(face));
    gles_tex_image2d(*ctx, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels.data());
  }
  GLuint framebuffer = 0;
  gles_gen_framebuffers(*ctx, 1, &framebuffer);
  gles_bind_framebuffer(*ctx, GL_FRAMEBUFFER, framebuffer);
  gles_framebuffer_texture2d(*ctx, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + kDrawnFace, 1,
                             0);
  gles_clear_color(*ctx, 1, 0, 0, 1);
  // Nothing flushes or reads between this clear and the export, so the red exists only as pending
  // drawing when the move begins.
  gles_clear(*ctx, GL_COLOR_BUFFER_BIT);

  RefPtr<cobj_surface> exported;
  // Face 2 is exported while face 4 was drawn into, so the test fails if only the exported face is
  // moved or brought up to date.
  ASSERT_EQ(gles_texture_cube_image_source(*ctx, 1, 0, 2, exported), ImageExport::Ok);
  gles_context_texture& texture = gles_bound_texture(*ctx, SamplerTarget::CubeMap);
  for (uint32_t face = 0; face < kCubeFaceCount; ++face) {
    ASSERT_TRUE(texture.stored_image(0, face));
    EXPECT_TRUE(in_shared_memory(*texture.image(0, face)->surface)) << "face " << face;
    Pixels expected;
    expected.fill(face == kDrawnFace ? kRed : face_color(face));
    EXPECT_EQ(read_back(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), expected) << "face " << face;
  }
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

TEST_F(ShareableStorageTest, EverySliceOfAVolumeMoves) {
  ASSERT_TRUE(ctx);
  auto slice_color = [](uint32_t slice) { return 0xff000010u + slice; };
  std::array<uint32_t, kSize * kSize * kSize> volume;
  // A slice holds 16 pixels, so index 37 falls in slice 2 and gets 0xff000012. A slice that lands
  // in the wrong place shows up by its colour.
  for (uint32_t index = 0; index < volume.size(); ++index) volume[index] = slice_color(index / (kSize * kSize));
  gles_bind_texture(*ctx, GL_TEXTURE_3D, 1);
  gles_tex_image3d(*ctx, GL_TEXTURE_3D, 0, GL_RGBA8, kSize, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, volume.data());
  gles_context_texture& texture = gles_bound_texture(*ctx, SamplerTarget::Texture3D);
  // Calls the conversion directly, without an export, so its Result can be checked by itself.
  ASSERT_EQ(gles_texture_make_storage_shareable(texture), Result::Ok);
  ASSERT_TRUE(texture.stored_image(0));
  EXPECT_TRUE(in_shared_memory(*texture.image(0)->surface));

  GLuint framebuffer = 0;
  gles_gen_framebuffers(*ctx, 1, &framebuffer);
  gles_bind_framebuffer(*ctx, GL_FRAMEBUFFER, framebuffer);
  for (uint32_t slice = 0; slice < kSize; ++slice) {
    // Attaches one slice at a time, since a framebuffer reads a single layer of the volume.
    gles_framebuffer_texture_layer(*ctx, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, 1, 0, slice);
    Pixels pixels = {}, expected;
    gles_read_pixels(*ctx, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    expected.fill(slice_color(slice));
    EXPECT_EQ(pixels, expected) << "slice " << slice;
  }
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

TEST_F(ShareableStorageTest, ImmutableStorageIsSharedFromTheStartAndAMutableRedefinitionLeavesIt) {
  ASSERT_TRUE(ctx);
  gles_bind_texture(*ctx, GL_TEXTURE_2D, 1);
  // No conversion is asked for here: the storage must be shared as soon as it is allocated.
  gles_tex_storage2d(*ctx, GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
  gles_context_texture& immutable = gles_bound_texture(*ctx, SamplerTarget::Texture2D);
  ASSERT_TRUE(immutable.stored_image(0));
  EXPECT_TRUE(in_shared_memory(*immutable.image(0)->surface));
  EXPECT_TRUE(immutable.shareable);

  gles_bind_texture(*ctx, GL_TEXTURE_2D, 2);
  gles_context_texture& converted = gles_bound_texture(*ctx, SamplerTarget::Texture2D);
  // No pixels are given because this part looks only at where the levels lie, not at what they
  // hold.
  gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  ASSERT_EQ(gles_texture_make_storage_shareable(converted), Result::Ok);
  EXPECT_TRUE(converted.shareable);
  // Level 1 of a 4x4 texture is 2x2, so this adds a fitting level and leaves level 0 alone. The
  // flag speaks for the whole texture: one level in ordinary storage clears it, though level 0
  // stays in shared memory.
  gles_tex_image2d(*ctx, GL_TEXTURE_2D, 1, GL_RGBA8, kSize / 2, kSize / 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_FALSE(converted.shareable) << "the new level lies in ordinary storage";
  EXPECT_TRUE(in_shared_memory(*converted.image(0)->surface));
  EXPECT_EQ(gles_get_error(*ctx), GLenum{GL_NO_ERROR});
}

}  // namespace
}  // namespace quor
