// The format table's translations: from pixel-format words back to rows, and the rules of glCopyTex*.

#include <gtest/gtest.h>

#include "gles/context/format/format.h"
#include "gles/context/tests/client_modules.h"

namespace quor {
namespace {

using gpu::ChannelOrder;
using gpu::FormatIndex;

// Checks three translations of the format code, each on its own: a surface's pixel-format word to
// a table row, a word rewritten for another layout kind, and the decision whether a copy between
// two formats is allowed. The first two work on words alone and need only a table whose words are
// filled in already. The copy rules need a context, because a refusal is recorded as that
// context's error. Apart from one walk over the whole table, the cases are rows of parameterised
// suites.
cobj_pixel_format linear(FormatIndex index, ChannelOrder order) {
  return cobj_pixel_format::make(index, order, gpu::LayoutKind::Linear);
}

// Every word of a row leads back to a row that describes the same pixels, whichever layout the surface has.
TEST(FormatTable, EveryRowsWordFindsARowOfTheSameWord) {
  const auto rows = gles_format_table();
  for (unsigned code = 1; code < rows.size(); ++code) {
    const gles_format_row& row = rows[code];
    // A row without a word has nothing to look up.
    if (!row.word.code()) continue;
    for (gpu::LayoutKind layout : {gpu::LayoutKind::Linear, gpu::LayoutKind::Tiled}) {
      gles_format found = gles_format_from_surface_format(row.word.with(cobj_pixel_format::kLayout, layout));
      EXPECT_NE(found.code, FormatCode::External) << "row " << code;
      // Words are compared, not row numbers, so where two rows share a word either of them may be
      // found.
      EXPECT_EQ(found.word.code(), row.word.code()) << "row " << code;
    }
  }
}

struct SurfaceCase {
  // Becomes part of the test's name, so it must be unique within the suite and hold only letters,
  // digits and underscores.
  const char* name;
  cobj_pixel_format word;
  FormatCode expected;
};

class SurfaceFormatTest : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceFormatTest, FindsTheRowOfTheSurface) {
  const SurfaceCase& row = GetParam();
  gles_format found = gles_format_from_surface_format(row.word);
  EXPECT_EQ(found.code, row.expected);
  // A word without a row stays the image's own.
  if (row.expected == FormatCode::External) {
    // The whole word is compared here, layout included, not just its code.
    EXPECT_EQ(found.word, row.word);
  }
}

// The first three words share one format index. The order Rgbx alone makes the result Rgb8 instead
// of Rgba8, and the sRGB bit on top of it makes it Srgb8.
INSTANTIATE_TEST_SUITE_P(
    Words, SurfaceFormatTest,
    testing::Values(
        // Four bytes a pixel of which the fourth is padding: the colour has no alpha for GL.
        SurfaceCase{"Rgbx8", linear(FormatIndex::Rgba8Unorm, ChannelOrder::Rgbx), FormatCode::Rgb8},
        SurfaceCase{"Srgbx8", linear(FormatIndex::Rgba8Unorm, ChannelOrder::Rgbx).set(cobj_pixel_format::kSrgb, true),
                    FormatCode::Srgb8},
        SurfaceCase{"Rgba8", linear(FormatIndex::Rgba8Unorm, ChannelOrder::Rgba), FormatCode::Rgba8},
        // Both orders of the packed five-bit formats are GL_RGB5_A1.
        SurfaceCase{"Rgb5A1", linear(FormatIndex::Rgb5A1, ChannelOrder::Rgba), FormatCode::Rgb5A1},
        SurfaceCase{"Rgb10A2", linear(FormatIndex::Rgb10A2Unorm, ChannelOrder::Rgba), FormatCode::Rgb10A2},
        SurfaceCase{"Yuv", linear(FormatIndex::Yuv420TwoPlane8, ChannelOrder::Rgba), FormatCode::External}),
    [](const testing::TestParamInfo<SurfaceCase>& info) { return std::string(info.param.name); });

struct KindCase {
  const char* name;
  cobj_pixel_format word, expected;  // The expected word without its kind.
};

class SetKindTest : public testing::TestWithParam<KindCase> {};

// The new kind replaces the old, and the options that belong to the old layout go with it.
TEST_P(SetKindTest, RewritesTheWordForTheNewKind) {
  const KindCase& row = GetParam();
  for (gpu::LayoutKind kind : {gpu::LayoutKind::Tiled, gpu::LayoutKind::Linear, gpu::LayoutKind::Ofbc}) {
    // A fresh copy for each kind, so that no pass starts from the word an earlier one rewrote.
    cobj_pixel_format word = row.word;
    gles_format_set_kind(word, kind);
    // One expected word serves all three kinds: apart from the layout, the result must not depend
    // on which kind was asked for.
    EXPECT_EQ(word, row.expected.with(cobj_pixel_format::kLayout, kind));
  }
}

// Leaves the layout out, unlike linear(), since the test puts each kind into the expected word
// itself.
constexpr cobj_pixel_format bare(FormatIndex index, ChannelOrder order) {
  return cobj_pixel_format::make(index, order);
}

// In the second case the content hints and the depth-stencil bit must go while the tiled-headers
// bit stays, even where the new kind is Ofbc again. The last three cases change the channel order
// as well, for example Rgb565 from Rgbx to Bgrx, and Rgb5A1 also changes its index but keeps its
// sRGB bit.
INSTANTIATE_TEST_SUITE_P(
    Words, SetKindTest,
    testing::Values(
        KindCase{"Plain", linear(FormatIndex::Rgba8Unorm, ChannelOrder::Bgra),
                 bare(FormatIndex::Rgba8Unorm, ChannelOrder::Bgra)},
        KindCase{"DropsTheOptionsOfOtherLayouts",
                 bare(FormatIndex::Rgba8Unorm, ChannelOrder::Rgba)
                     .set(cobj_pixel_format::kLayout, gpu::LayoutKind::Ofbc)
                     .set(cobj_pixel_format::kOfbcContentHints, true)
                     .set(cobj_pixel_format::kOfbcTiledHeaders, true)
                     .set(cobj_pixel_format::kDepthStencil, true),
                 bare(FormatIndex::Rgba8Unorm, ChannelOrder::Rgba).set(cobj_pixel_format::kOfbcTiledHeaders, true)},
        KindCase{"Rgb565TakesItsStoredOrder", linear(FormatIndex::Rgb565, ChannelOrder::Rgbx),
                 bare(FormatIndex::Rgb565, ChannelOrder::Bgrx)},
        KindCase{"Rgb5A1BecomesA1Bgr5",
                 linear(FormatIndex::Rgb5A1, ChannelOrder::Argb).set(cobj_pixel_format::kSrgb, true),
                 bare(FormatIndex::A1Bgr5, ChannelOrder::Rgba).set(cobj_pixel_format::kSrgb, true)},
        KindCase{"Rgba4TakesItsStoredOrder", linear(FormatIndex::Rgba4Unorm, ChannelOrder::Rgba),
                 bare(FormatIndex::Rgba4Unorm, ChannelOrder::Abgr)}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

struct CopyCase {
  GLenum source, destination;
  // Lifts only the comparison of channel sizes; missing channels and differing types are refused
  // all the same.
  bool sizes_may_differ;
  Message refusal;  // NoError where the copy is allowed.
};

class CopyTexFormatsTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyTexFormatsTest, AllowsOnlyCopiesThatKeepTheChannels) {
  const CopyCase& row = GetParam();
  // A context for each case, so that the error read below can only come from this one.
  GlesTestContext test;
  ASSERT_TRUE(test.ctx);
  gles_format source = gles_sized_internal_format(row.source);
  gles_format destination = gles_sized_internal_format(row.destination);
  // An enum without a format fails here, and is not mistaken for a refused copy.
  ASSERT_TRUE(source && destination);
  const bool allowed = gles_check_copy_tex_formats(*test.ctx, source, destination, row.sizes_may_differ);
  // The return value, the message and the GL error must agree; every refusal here is
  // GL_INVALID_OPERATION, and only the message tells the reasons apart.
  EXPECT_EQ(allowed, row.refusal == Message::NoError);
  EXPECT_EQ(test.ctx->error.message, row.refusal);
  EXPECT_EQ(test.ctx->error.code, allowed ? GLenum(GL_NO_ERROR) : GLenum(GL_INVALID_OPERATION));
}

// RGB565 to RGB8 has 5, 6 and 5 bits against 8 each, so the flag alone decides it. RGB8 to RGBA8
// lacks alpha and must be reported as a missing channel, not as a difference in sizes, though the
// flag is off. SRGB8_ALPHA8 and RGBA8 have equal sizes and differ only in encoding.
INSTANTIATE_TEST_SUITE_P(Copies, CopyTexFormatsTest,
                         testing::Values(CopyCase{GL_RGBA8, GL_LUMINANCE8_OES, false, Message::NoError},
                                         CopyCase{GL_RGBA8, GL_RGBA8, false, Message::NoError},
                                         CopyCase{GL_SRGB8_ALPHA8, GL_RGBA8, false, Message::CopyEncodingsDiffer},
                                         CopyCase{GL_RGB565, GL_RGB8, false, Message::CopySizesDiffer},
                                         CopyCase{GL_RGB565, GL_RGB8, true, Message::NoError},
                                         CopyCase{GL_RGB8, GL_RGBA8, false, Message::CopyFromMissingChannel},
                                         CopyCase{GL_R8, GL_RGB8, true, Message::CopyFromMissingChannel},
                                         CopyCase{GL_R32F, GL_R8, true, Message::CopyTypesDiffer}));

}  // namespace
}  // namespace quor
