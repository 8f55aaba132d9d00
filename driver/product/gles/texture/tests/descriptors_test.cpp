// The draw-state slots of the units where a texture is bound follow its descriptors, whichever context changed it.

#include <gtest/gtest.h>

#include "cpom/draw_state.h"
#include "gles/context/entry/entry_bodies.h"
#include "gles/context/tests/client_modules.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"

namespace quor {
namespace {

constexpr unsigned kFirstUnit = 0;
constexpr unsigned kSecondUnit = 5;
constexpr GLuint kTexture = 1;

// Two contexts of one share group; the first samples a complete 4x4 texture at two units.
struct DescriptorsTest : testing::Test {
  DescriptorsTest() : device(gles_test_device()) {
    if (!device) return;
    ctx = gles_ctx_create(*device, nullptr, {.major = 3, .egl = &kNoEgl});
    if (ctx) other = gles_ctx_create(*device, ctx, {.major = 3, .egl = &kNoEgl});
  }
  ~DescriptorsTest() override {
    if (other) gles_ctx_destroy(other);
    if (ctx) gles_ctx_destroy(ctx);
  }

  gles_context_texture& make_texture() {
    gles_bind_texture(*ctx, GL_TEXTURE_2D, kTexture);
    gles_tex_image2d(*ctx, GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gles_active_texture(*ctx, GL_TEXTURE0 + kSecondUnit);
    gles_bind_texture(*ctx, GL_TEXTURE_2D, kTexture);
    gles_active_texture(*ctx, GL_TEXTURE0 + kFirstUnit);
    return gles_bound_texture(*ctx, SamplerTarget::Texture2D);
  }
  // What a draw does for a sampled unit: catch up with the object, then fetch the descriptor.
  static gles_unit_descriptor prepare(gles_context_texture& texture, unsigned unit) {
    EXPECT_TRUE(gles_texture_sync_if_stale(texture));
    return gles_texture_get_descriptor(texture, true, unit);
  }
  const gles_texture_slot& slot(unsigned unit) const {
    return ctx->draw_state->texture_slots[gles_sampler_key(SamplerTarget::Texture2D, unit)];
  }
  cobj_set_instance* placeholder(bool is_depth) const {
    return gles_texture_dummy_descriptor(*ctx, SamplerTarget::Texture2D, is_depth);
  }
  static gpu::SamplerDescriptor packed(GLenum min_filter, GLenum mag_filter) {
    gles_sampler_params params;
    params.min_filter = min_filter;
    params.mag_filter = mag_filter;
    return gles_sampler_state_init_descriptor(params);
  }

  RefPtr<cctx_context> device;
  gles_context* ctx = nullptr;
  gles_context* other = nullptr;
};

TEST_F(DescriptorsTest, ATextureChangeReachesEveryBoundUnitWithoutADraw) {
  ASSERT_TRUE(other);
  gles_context_texture& texture = make_texture();
  gles_unit_descriptor first = prepare(texture, kFirstUnit);
  ASSERT_TRUE(first.is_own);
  for (unsigned unit : {kFirstUnit, kSecondUnit}) {
    EXPECT_EQ(slot(unit).texture.get(), first.instance) << unit;
    EXPECT_EQ(slot(unit).sampler, packed(GL_LINEAR, GL_LINEAR)) << unit;
  }

  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (unsigned unit : {kFirstUnit, kSecondUnit}) EXPECT_EQ(slot(unit).sampler, packed(GL_LINEAR, GL_NEAREST)) << unit;
  // Level 0 alone cannot be sampled with mipmaps.
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  for (unsigned unit : {kFirstUnit, kSecondUnit}) EXPECT_EQ(slot(unit).texture.get(), placeholder(false)) << unit;
}

TEST_F(DescriptorsTest, AChangeInAnotherContextIsSentWhenTheDrawCatchesUp) {
  ASSERT_TRUE(other);
  gles_context_texture& texture = make_texture();
  ASSERT_TRUE(prepare(texture, kFirstUnit).is_own);

  gles_bind_texture(*other, GL_TEXTURE_2D, kTexture);
  gles_tex_parameteri(*other, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  EXPECT_EQ(slot(kSecondUnit).sampler, packed(GL_LINEAR, GL_LINEAR));
  prepare(texture, kFirstUnit);
  for (unsigned unit : {kFirstUnit, kSecondUnit}) EXPECT_EQ(slot(unit).sampler, packed(GL_LINEAR, GL_NEAREST)) << unit;

  // New images there: the instance is made anew, and every unit gets it.
  gles_tex_image2d(*other, GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gles_unit_descriptor redefined = prepare(texture, kFirstUnit);
  ASSERT_TRUE(redefined.is_own);
  for (unsigned unit : {kFirstUnit, kSecondUnit}) EXPECT_EQ(slot(unit).texture.get(), redefined.instance) << unit;
}

TEST_F(DescriptorsTest, ASamplerObjectTakesOverItsUnitUntilItGoes) {
  ASSERT_TRUE(other);
  gles_context_texture& texture = make_texture();
  ASSERT_TRUE(prepare(texture, kFirstUnit).is_own);
  GLuint sampler = 0;
  gles_gen_samplers(*ctx, 1, &sampler);
  gles_sampler_parameteri(*ctx, sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gles_sampler_parameteri(*ctx, sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  gles_bind_sampler(*ctx, kSecondUnit, sampler);
  EXPECT_EQ(slot(kSecondUnit).sampler, packed(GL_NEAREST, GL_NEAREST));
  EXPECT_EQ(slot(kFirstUnit).sampler, packed(GL_LINEAR, GL_LINEAR));

  // Changed in the other context: this one's record catches up when the draw reads the unit's sampling.
  gles_sampler_parameteri(*other, sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  EXPECT_FALSE(prepare(texture, kSecondUnit).is_own);
  EXPECT_EQ(slot(kSecondUnit).texture.get(), placeholder(false));
  EXPECT_EQ(slot(kFirstUnit).texture.get(), texture.view.own());

  gles_delete_samplers(*ctx, 1, &sampler);
  EXPECT_EQ(slot(kSecondUnit).sampler, packed(GL_LINEAR, GL_LINEAR));
  EXPECT_EQ(slot(kSecondUnit).texture.get(), slot(kFirstUnit).texture.get());
}

TEST_F(DescriptorsTest, BindingAndDeletingMoveTheSlotsBetweenRecords) {
  ASSERT_TRUE(other);
  gles_context_texture& texture = make_texture();
  gles_unit_descriptor built = prepare(texture, kFirstUnit);
  ASSERT_TRUE(built.is_own);
  gles_active_texture(*ctx, GL_TEXTURE0 + 9);
  gles_bind_texture(*ctx, GL_TEXTURE_2D, kTexture);
  EXPECT_EQ(slot(9).texture.get(), built.instance);

  // The default record has built nothing yet, so the units let go of the deleted texture's storage at once; the
  // default texture has no images, so once the draw builds, every unit samples the placeholder.
  gles_delete_textures(*ctx, 1, &kTexture);
  for (unsigned unit : {kFirstUnit, kSecondUnit, 9u}) EXPECT_EQ(slot(unit).texture, nullptr) << unit;
  gles_context_texture& fallback = gles_texture_unit_record(*ctx, SamplerTarget::Texture2D, kFirstUnit);
  EXPECT_FALSE(prepare(fallback, kFirstUnit).is_own);
  for (unsigned unit : {kFirstUnit, kSecondUnit, 9u}) EXPECT_EQ(slot(unit).texture.get(), placeholder(false)) << unit;
}

TEST_F(DescriptorsTest, AnIncompleteTextureComparedSamplesTheDepthPlaceholder) {
  ASSERT_TRUE(other);
  gles_context_texture& texture = gles_bound_texture(*ctx, SamplerTarget::Texture2D);
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  EXPECT_EQ(prepare(texture, kFirstUnit).instance, placeholder(true));
  EXPECT_EQ(slot(kFirstUnit).texture.get(), placeholder(true));
  gles_tex_parameteri(*ctx, GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
  EXPECT_EQ(slot(kFirstUnit).texture.get(), placeholder(false));
}

// A comparison needs a depth format to compare with; the colour placeholder's channels are constants whatever it
// stores.
TEST_F(DescriptorsTest, ThePlaceholdersAreOfTheDefaultSurfaceFormats) {
  ASSERT_TRUE(ctx);
  const cobj_pixel_format depth = placeholder(true)->format;
  EXPECT_EQ(depth.index(), gpu::FormatIndex::Z16);
  EXPECT_TRUE(depth.get(cobj_pixel_format::kDepthStencil));
  EXPECT_EQ(gles_format_from_surface_format(placeholder(false)->format).code, FormatCode::Rgb8);
}

}  // namespace
}  // namespace quor
