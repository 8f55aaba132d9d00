/*
 * Holds the fixed table of texture and renderbuffer formats, one row for each format code. A row
 * joins the GL side (internal format, transfer format and type) to the hardware side (a pixel
 * format word), then adds capability flags and, for most compressed formats, the size of a block.
 * Two helpers build the words, and a few flag sets carry what whole families of rows share, so
 * that a row spells out just its differences. Everything is worked out at compile time and read
 * through one span. A row does not hold its own code, so its place in the table matters: the count
 * is checked, the order is not.
 */
#include "gles/context/format/format.h"

namespace quor {
namespace {

using enum FormatFlag;
using enum gpu::FormatIndex;

// Used by the GL_BGRA8_EXT row alone. That row shares the Rgba8Unorm index with GL_RGBA8, so the
// order is what makes the bytes 1, 2, 3, 255 mean blue 1, green 2, red 3. The row also writes its
// flags out, since kDrawable would bring in CopyTarget, which it does not have.
constexpr auto kBgra = gpu::ChannelOrder::Bgra;
// Goes with Rgba4Unorm, for GL_RGBA4 and the two palettes of that format.
// GL_UNSIGNED_SHORT_4_4_4_4 puts red in the top four bits and alpha in the lowest, so 0xF001 is
// red 15 and alpha 1. The three rows must keep the same order, or palette colours would be read
// differently from plain ones.
constexpr auto kAbgr = gpu::ChannelOrder::Abgr;
// For formats that have no alpha of their own, whatever the index stores. GL_RGB10_EXT and
// GL_RGB10_A2 both use Rgb10A2Unorm, and only this order and the missing HasAlpha flag mark the
// first as opaque. No row combines this order with HasAlpha, so a change to one of them calls for
// a look at the other.
constexpr auto kRgbx = gpu::ChannelOrder::Rgbx;
// The opaque counterpart of kBgra, for GL_RGB565 and its two palettes. GL_UNSIGNED_SHORT_5_6_5
// keeps red in the top five bits, so 0xF800 is full red and 0x001F full blue.
constexpr auto kBgrx = gpu::ChannelOrder::Bgrx;
// Serves two kinds of row: GL_LUMINANCE8_OES, which keeps its single channel in R8Unorm, and the
// depth-only formats kept in Z24S8. GL_DEPTH24_STENCIL8 has the same Z24S8 index but the default
// order, so the order tells a depth-only word from a combined one.
constexpr auto kLuminance = gpu::ChannelOrder::Luminance;
// Both luminance-alpha rows use this with R8A8Unorm. GL_LUMINANCE4_ALPHA4_OES is therefore stored
// with eight bits a channel, and its words are the same as those of GL_LUMINANCE8_ALPHA8_OES: the
// surface format cannot tell which of the two was asked for.
constexpr auto kLuminanceAlpha = gpu::ChannelOrder::LuminanceAlpha;
// For GL_ALPHA8_OES, whose single channel is alpha and not red. That is why it has the A8Unorm
// index as well as an order of its own, where luminance makes do with R8Unorm.
constexpr auto kAlpha = gpu::ChannelOrder::Alpha;

// Builds the hardware side of a row. The default order suits formats whose index already lists the
// channels as GL wants them, such as A1Bgr5 for GL_RGB5_A1; the other rows name an order. Several
// rows may yield the same word, as GL_DEPTH_COMPONENT16 and GL_DEPTH_COMPONENT24 do, so a word
// does not lead back to a single row.
constexpr cobj_pixel_format word(gpu::FormatIndex index, gpu::ChannelOrder order = gpu::ChannelOrder::Rgba) {
  // The table describes pixels in linear layout only. Code that needs another layout has to derive
  // its word from the row's, as the layout argument of gles_format_surface_word allows, and not
  // take the row's word as it stands.
  return cobj_pixel_format::make(index, order, gpu::LayoutKind::Linear);
}

// The same word with sRGB decoding switched on. Each row built with this also carries the Srgb
// flag, and no other row does; the two are written separately, so a new sRGB row needs both. The
// index is often that of the linear format, as with Etc2Rgb8, but the ASTC rows move from the Hdr
// index to the Ldr one, because sRGB ASTC is defined for the LDR profile.
constexpr cobj_pixel_format srgb(gpu::FormatIndex index, gpu::ChannelOrder order = gpu::ChannelOrder::Rgba) {
  // The setter's result is what gets returned, so the bit is added to a fresh word and the linear
  // row with the same index is unaffected.
  return word(index, order).set(cobj_pixel_format::kSrgb, true);
}

// The base of the colour rows: a texture that can be sampled and copied into, but not rendered to.
// This set and those below have Gles2 but not Gles1, so a format that GLES 1.x knows must add
// Gles1 in its row; gles_api_has_format tests exactly one of the two. The Z32FloatS8X24 and
// TileRgb8A2Dithered rows have neither, so that test refuses them on every version. GL_RGB9_E5
// lists its flags itself, as it must not get CopyTarget.
constexpr auto kSampled = Gles2 | Color | CopyTarget;
// For colour formats that can be filtered, blended, mipmapped and multisampled. GL_RGB10_A2 has
// two rows with the same GL names and the same word: one takes this set, the other has kSampled
// with Preferred and Mipmaps and so cannot be rendered to. A search by internal format alone finds
// both, and the flags have to decide.
constexpr auto kDrawable = kSampled | Renderable | ColorTarget | Preferred | Mipmaps | Multisample;
// Rendering without filtering, for the integer and 32-bit float formats. Mipmaps and Multisample
// are left out on purpose of the set: the float rows put Multisample back and add Unblendable, the
// integer rows do neither, so GL_R32F can be multisampled and GL_R32UI cannot. The three-channel
// formats of these kinds, such as GL_RGB32F, are not renderable at all and take kSampled with
// Unfilterable.
constexpr auto kExactDrawable = kSampled | Renderable | ColorTarget | Preferred | Unfilterable;
// No Color here, so depth rows stay apart from colour ones; combined formats add Stencil and
// StencilTarget. The 16, 24 and 32-bit integer depths and GL_DEPTH24_STENCIL8 each have two rows
// that differ in Unfilterable alone, so one internal format can stand for either behaviour.
// GL_DEPTH_COMPONENT32_OES spells its flags out to go without Renderable and Multisample.
// GL_DEPTH32F_STENCIL8 has a word for its depth only, since its stencil lives in a second surface
// that gles_image_spec_allocate makes.
constexpr auto kDepthBuffer = Gles2 | Depth | Renderable | DepthTarget | Preferred | Multisample;
// Used by GL_STENCIL_INDEX8, the one format with stencil and no depth that has a GL name.
constexpr auto kStencilBuffer = Gles2 | Stencil | Renderable | StencilTarget | Preferred | Multisample;
// For data uploaded as blocks or palettes, hence neither CopyTarget nor Renderable. The Compressed
// flag makes gles_pixel_layout_compute count blocks and ignore the pixel-store state. The ASTC
// rows of one kind share a single index, so the extent at the end of the row is all that sets
// their sizes apart: a 100 by 100 image in 8x5 blocks takes 13 by 20, or 260 blocks. Paletted rows
// give no extent; their word is that of the colours, and WideIndices marks the GL_PALETTE8 ones.
constexpr auto kBlocks = Gles2 | Color | Compressed;

// clang-format off
constexpr gles_format_row kRows[] = {
    {},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, word(Rgb8Unorm, kRgbx), kDrawable | Gles1 | Gles1Renderable},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, word(Rgba8Unorm), kDrawable | Gles1 | Gles1Renderable | HasAlpha},
    {GL_BGRA8_EXT, GL_BGRA_EXT, GL_UNSIGNED_BYTE, word(Rgba8Unorm, kBgra), Gles1 | Gles2 | Renderable | ColorTarget | Preferred | Mipmaps | Color | Multisample | HasAlpha},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, word(Rgba4Unorm, kAbgr), kDrawable | Gles1 | Gles1Renderable | HasAlpha},
    {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, word(Rgb565, kBgrx), kDrawable | Gles1 | Gles1Renderable},
    {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, word(A1Bgr5), kDrawable | Gles1 | Gles1Renderable | HasAlpha},
    {GL_LUMINANCE8_OES, GL_LUMINANCE, GL_UNSIGNED_BYTE, word(R8Unorm, kLuminance), kSampled | Gles1 | Mipmaps},
    {GL_ALPHA8_OES, GL_ALPHA, GL_UNSIGNED_BYTE, word(A8Unorm, kAlpha), Gles1 | Gles2 | Preferred | Mipmaps | CopyTarget | HasAlpha},
    {GL_LUMINANCE8_ALPHA8_OES, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, word(R8A8Unorm, kLuminanceAlpha), kSampled | Gles1 | Mipmaps | HasAlpha},
    {GL_LUMINANCE4_ALPHA4_OES, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, word(R8A8Unorm, kLuminanceAlpha), kSampled | Gles1 | Mipmaps | HasAlpha},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, word(Z24S8, kLuminance), kDepthBuffer | Gles1Renderable | Unfilterable},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, word(Z24S8, kLuminance), kDepthBuffer | Gles1Renderable | Unfilterable},
    {GL_DEPTH_COMPONENT32_OES, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, word(Z24S8, kLuminance), Gles2 | DepthTarget | Preferred | Depth | Unfilterable},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, word(Z24S8), kDepthBuffer | Gles1Renderable | StencilTarget | Stencil | Unfilterable},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, word(Z24S8, kLuminance), kDepthBuffer | Gles1Renderable},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, word(Z24S8, kLuminance), kDepthBuffer | Gles1Renderable},
    {GL_DEPTH_COMPONENT32_OES, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, word(Z24S8, kLuminance), Gles2 | DepthTarget | Preferred | Depth},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, word(Z24S8), kDepthBuffer | Gles1Renderable | StencilTarget | Stencil},
    {GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, word(S8, kRgbx), kStencilBuffer | Gles1Renderable | Unfilterable},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, word(Z32Float, kRgbx), kDepthBuffer | Unfilterable},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, word(Z32Float, kRgbx), kDepthBuffer | StencilTarget | Stencil | Unfilterable},
    {GL_NONE, GL_NONE, GL_NONE, word(Z32FloatS8X24), Stencil},
    {GL_ETC1_RGB8_OES, GL_NONE, GL_NONE, word(Etc2Rgb8, kRgbx), kBlocks | Gles1, {4, 4, 1}},
    {GL_COMPRESSED_RGB8_ETC2, GL_NONE, GL_NONE, word(Etc2Rgb8, kRgbx), kBlocks, {4, 4, 1}},
    {GL_COMPRESSED_SRGB8_ETC2, GL_NONE, GL_NONE, srgb(Etc2Rgb8, kRgbx), kBlocks | Srgb, {4, 4, 1}},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, GL_NONE, GL_NONE, word(Etc2Rgba8), kBlocks | HasAlpha, {4, 4, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, GL_NONE, GL_NONE, srgb(Etc2Rgba8), kBlocks | Srgb | HasAlpha, {4, 4, 1}},
    {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, GL_NONE, GL_NONE, word(Etc2Rgb8A1), kBlocks | HasAlpha, {4, 4, 1}},
    {GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, GL_NONE, GL_NONE, srgb(Etc2Rgb8A1), kBlocks | Srgb | HasAlpha, {4, 4, 1}},
    {GL_COMPRESSED_R11_EAC, GL_NONE, GL_NONE, word(EacR11Unorm, kRgbx), kBlocks, {4, 4, 1}},
    {GL_COMPRESSED_RG11_EAC, GL_NONE, GL_NONE, word(EacRg11Unorm, kRgbx), kBlocks, {4, 4, 1}},
    {GL_COMPRESSED_SIGNED_R11_EAC, GL_NONE, GL_NONE, word(EacR11Snorm, kRgbx), kBlocks, {4, 4, 1}},
    {GL_COMPRESSED_SIGNED_RG11_EAC, GL_NONE, GL_NONE, word(EacRg11Snorm, kRgbx), kBlocks, {4, 4, 1}},
    {GL_COMPRESSED_RGBA_ASTC_4x4, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {4, 4, 1}},
    {GL_COMPRESSED_RGBA_ASTC_5x4, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {5, 4, 1}},
    {GL_COMPRESSED_RGBA_ASTC_5x5, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {5, 5, 1}},
    {GL_COMPRESSED_RGBA_ASTC_6x5, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {6, 5, 1}},
    {GL_COMPRESSED_RGBA_ASTC_6x6, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {6, 6, 1}},
    {GL_COMPRESSED_RGBA_ASTC_8x5, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {8, 5, 1}},
    {GL_COMPRESSED_RGBA_ASTC_8x6, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {8, 6, 1}},
    {GL_COMPRESSED_RGBA_ASTC_8x8, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {8, 8, 1}},
    {GL_COMPRESSED_RGBA_ASTC_10x5, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {10, 5, 1}},
    {GL_COMPRESSED_RGBA_ASTC_10x6, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {10, 6, 1}},
    {GL_COMPRESSED_RGBA_ASTC_10x8, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {10, 8, 1}},
    {GL_COMPRESSED_RGBA_ASTC_10x10, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {10, 10, 1}},
    {GL_COMPRESSED_RGBA_ASTC_12x10, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {12, 10, 1}},
    {GL_COMPRESSED_RGBA_ASTC_12x12, GL_NONE, GL_NONE, word(Astc2dHdr), kBlocks | Gles1 | HasAlpha, {12, 12, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {4, 4, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x4, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {5, 4, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x5, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {5, 5, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x5, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {6, 5, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {6, 6, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x5, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {8, 5, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x6, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {8, 6, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x8, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {8, 8, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x5, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {10, 5, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x6, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {10, 6, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x8, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {10, 8, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x10, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {10, 10, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x10, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {12, 10, 1}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12, GL_NONE, GL_NONE, srgb(Astc2dLdr), kBlocks | Gles1 | Srgb | HasAlpha, {12, 12, 1}},
    {GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {3, 3, 3}},
    {GL_COMPRESSED_RGBA_ASTC_4x3x3_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {4, 3, 3}},
    {GL_COMPRESSED_RGBA_ASTC_4x4x3_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {4, 4, 3}},
    {GL_COMPRESSED_RGBA_ASTC_4x4x4_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {4, 4, 4}},
    {GL_COMPRESSED_RGBA_ASTC_5x4x4_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {5, 4, 4}},
    {GL_COMPRESSED_RGBA_ASTC_5x5x4_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {5, 5, 4}},
    {GL_COMPRESSED_RGBA_ASTC_5x5x5_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {5, 5, 5}},
    {GL_COMPRESSED_RGBA_ASTC_6x5x5_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {6, 5, 5}},
    {GL_COMPRESSED_RGBA_ASTC_6x6x5_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {6, 6, 5}},
    {GL_COMPRESSED_RGBA_ASTC_6x6x6_OES, GL_NONE, GL_NONE, word(Astc3dHdr), kBlocks | Gles1 | Blocks3d | HasAlpha, {6, 6, 6}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_3x3x3_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {3, 3, 3}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x3x3_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {4, 3, 3}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4x3_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {4, 4, 3}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4x4_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {4, 4, 4}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x4x4_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {5, 4, 4}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x5x4_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {5, 5, 4}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x5x5_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {5, 5, 5}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x5x5_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {6, 5, 5}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x5_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {6, 6, 5}},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x6_OES, GL_NONE, GL_NONE, srgb(Astc3dLdr), kBlocks | Gles1 | Blocks3d | Srgb | HasAlpha, {6, 6, 6}},
    {GL_PALETTE4_RGB8_OES, GL_NONE, GL_NONE, word(Rgb8Unorm, kRgbx), kBlocks | Gles1 | Paletted},
    {GL_PALETTE4_RGBA8_OES, GL_NONE, GL_NONE, word(Rgba8Unorm), kBlocks | Gles1 | Paletted | HasAlpha},
    {GL_PALETTE4_R5_G6_B5_OES, GL_NONE, GL_NONE, word(Rgb565, kBgrx), kBlocks | Gles1 | Paletted},
    {GL_PALETTE4_RGBA4_OES, GL_NONE, GL_NONE, word(Rgba4Unorm, kAbgr), kBlocks | Gles1 | Paletted | HasAlpha},
    {GL_PALETTE4_RGB5_A1_OES, GL_NONE, GL_NONE, word(A1Bgr5), kBlocks | Gles1 | Paletted | HasAlpha},
    {GL_PALETTE8_RGB8_OES, GL_NONE, GL_NONE, word(Rgb8Unorm, kRgbx), kBlocks | Gles1 | Paletted | WideIndices},
    {GL_PALETTE8_RGBA8_OES, GL_NONE, GL_NONE, word(Rgba8Unorm), kBlocks | Gles1 | Paletted | WideIndices | HasAlpha},
    {GL_PALETTE8_R5_G6_B5_OES, GL_NONE, GL_NONE, word(Rgb565, kBgrx), kBlocks | Gles1 | Paletted | WideIndices},
    {GL_PALETTE8_RGBA4_OES, GL_NONE, GL_NONE, word(Rgba4Unorm, kAbgr), kBlocks | Gles1 | Paletted | WideIndices | HasAlpha},
    {GL_PALETTE8_RGB5_A1_OES, GL_NONE, GL_NONE, word(A1Bgr5), kBlocks | Gles1 | Paletted | WideIndices | HasAlpha},
    {GL_RGB10_EXT, GL_RGB, GL_UNSIGNED_INT_2_10_10_10_REV, word(Rgb10A2Unorm, kRgbx), kSampled | Preferred | Mipmaps},
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, word(Rgb10A2Unorm), kDrawable | HasAlpha},
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, word(Rgb10A2Unorm), kSampled | Preferred | Mipmaps | HasAlpha},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, word(R8Unorm, kRgbx), kDrawable},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, word(Rg8Unorm, kRgbx), kDrawable},
    {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, word(Rgba8Snorm), kSampled | HasAlpha},
    {GL_RGB8_SNORM, GL_RGB, GL_BYTE, word(Rgb8Snorm, kRgbx), kSampled},
    {GL_RG8_SNORM, GL_RG, GL_BYTE, word(Rg8Snorm, kRgbx), kSampled},
    {GL_R8_SNORM, GL_RED, GL_BYTE, word(R8Snorm, kRgbx), kSampled},
    {GL_R16F, GL_RED, GL_HALF_FLOAT, word(R16Float, kRgbx), kDrawable},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, word(Rg16Float, kRgbx), kDrawable},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, word(Rgb16Float, kRgbx), kDrawable},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, word(Rgba16Float), kDrawable | HasAlpha},
    {GL_R32F, GL_RED, GL_FLOAT, word(R32Float, kRgbx), kExactDrawable | Unblendable | Multisample},
    {GL_RG32F, GL_RG, GL_FLOAT, word(Rg32Float, kRgbx), kExactDrawable | Unblendable | Multisample},
    {GL_RGB32F, GL_RGB, GL_FLOAT, word(Rgb32Float, kRgbx), kSampled | Unfilterable},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, word(Rgba32Float), kExactDrawable | Unblendable | Multisample | HasAlpha},
    {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, word(R11G11B10Float, kRgbx), kDrawable},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, srgb(Rgb8Unorm, kRgbx), kSampled | Gles1 | Srgb},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, srgb(Rgba8Unorm), kDrawable | Gles1 | Gles1Renderable | Srgb | HasAlpha},
    {GL_SR8_EXT, GL_RED, GL_UNSIGNED_BYTE, srgb(R8Unorm, kRgbx), kSampled | Srgb},
    {GL_SRG8_EXT, GL_RG, GL_UNSIGNED_BYTE, srgb(Rg8Unorm, kRgbx), kSampled | Srgb},
    {GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, word(Rgb9E5, kRgbx), Gles2 | Color},
    {GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, word(Rgb10A2Uint), kExactDrawable | HasAlpha},
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, word(Rgba32Uint), kExactDrawable | HasAlpha},
    {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, word(Rgb32Uint, kRgbx), kSampled | Unfilterable},
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, word(Rg32Uint, kRgbx), kExactDrawable},
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, word(R32Uint, kRgbx), kExactDrawable},
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, word(Rgba16Uint), kExactDrawable | HasAlpha},
    {GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT, word(Rgb16Uint, kRgbx), kSampled | Unfilterable},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, word(Rg16Uint, kRgbx), kExactDrawable},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, word(R16Uint, kRgbx), kExactDrawable},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, word(Rgba8Uint), kExactDrawable | HasAlpha},
    {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE, word(Rgb8Uint, kRgbx), kSampled | Unfilterable},
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, word(Rg8Uint, kRgbx), kExactDrawable},
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, word(R8Uint, kRgbx), kExactDrawable},
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, word(Rgba32Sint), kExactDrawable | HasAlpha},
    {GL_RGB32I, GL_RGB_INTEGER, GL_INT, word(Rgb32Sint, kRgbx), kSampled | Unfilterable},
    {GL_RG32I, GL_RG_INTEGER, GL_INT, word(Rg32Sint, kRgbx), kExactDrawable},
    {GL_R32I, GL_RED_INTEGER, GL_INT, word(R32Sint, kRgbx), kExactDrawable},
    {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, word(Rgba16Sint), kExactDrawable | HasAlpha},
    {GL_RGB16I, GL_RGB_INTEGER, GL_SHORT, word(Rgb16Sint, kRgbx), kSampled | Unfilterable},
    {GL_RG16I, GL_RG_INTEGER, GL_SHORT, word(Rg16Sint, kRgbx), kExactDrawable},
    {GL_R16I, GL_RED_INTEGER, GL_SHORT, word(R16Sint, kRgbx), kExactDrawable},
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, word(Rgba8Sint), kExactDrawable | HasAlpha},
    {GL_RGB8I, GL_RGB_INTEGER, GL_BYTE, word(Rgb8Sint, kRgbx), kSampled | Unfilterable},
    {GL_RG8I, GL_RG_INTEGER, GL_BYTE, word(Rg8Sint, kRgbx), kExactDrawable},
    {GL_R8I, GL_RED_INTEGER, GL_BYTE, word(R8Sint, kRgbx), kExactDrawable},
    {GL_NONE, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, word(TileRgb8A2Dithered), ColorTarget | Preferred | Color},
};
// clang-format on
static_assert(std::size(kRows) == kFormatCodeCount);

}  // namespace

// The rows have static storage, so the span and references into it stay valid for the whole
// program, and any thread may read them without a lock. The span's fixed length means that an
// array of another size would not convert to it. The first row is empty and describes no format,
// so a walk over the table has to expect it.
std::span<const gles_format_row, kFormatCodeCount> gles_format_table() { return kRows; }

}  // namespace quor
