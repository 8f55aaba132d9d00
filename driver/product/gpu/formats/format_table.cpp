#include "gpu/formats/format_table.h"

namespace quor::gpu {
namespace {

using enum FormatIndex;
using Components = std::array<FormatComponent, 4>;
using Planes = std::array<FormatPlane, 3>;

constexpr Flags<FormatFlag> kPlain;
constexpr Flags<FormatFlag> kReversed = FormatFlag::Reversed, kBlocks = FormatFlag::BlockCompressed,
                            kAstc2d = FormatFlag::Astc2d, kAstc3d = FormatFlag::Astc3d, kYuv = FormatFlag::Yuv,
                            kUniform = FormatFlag::UniformComponents, kOfbc = FormatFlag::OfbcAllowed,
                            kSharedExponent = FormatFlag::SharedExponent, kOfbcOnly = FormatFlag::OfbcOnly,
                            kMedia = FormatFlag::Media;
constexpr ChannelKind kNone = ChannelKind::Zero, kSnorm = ChannelKind::Snorm, kUint = ChannelKind::Uint,
                      kUnorm = ChannelKind::Unorm, kSint = ChannelKind::Sint, kFixed = ChannelKind::Fixed,
                      kFloat = ChannelKind::Float, kDithered = ChannelKind::TileDithered,
                      kUndithered = ChannelKind::TileUndithered;

template <typename... Widths>
constexpr Components all(ChannelKind kind, Widths... widths) {
  return {FormatComponent{kind, static_cast<uint8_t>(widths)}...};
}

constexpr cobj_format_descriptor row(Flags<FormatFlag> flags, Components components, PixelPair size_alignment,
                                     PixelPair pitch_alignment, Planes planes, PixelPair chroma_shift = {}) {
  cobj_format_descriptor row{
      flags | FormatFlag::Exists, 0, 0, components, size_alignment, pitch_alignment, planes, chroma_shift};
  for (uint8_t i = 0; i < components.size(); ++i) {
    if (components[i].bits) row.component_count = i + 1;
  }
  for (const FormatPlane& plane : planes) row.plane_count += plane.bits != 0;
  return row;
}

struct NamedRow {
  FormatIndex index;
  cobj_format_descriptor descriptor;
};

// Flags, components, size alignment, pitch alignment, planes, chroma shifts.
// clang-format off
constexpr NamedRow kRows[] = {
    {Etc2Rgb8, row(kBlocks, all(kUnorm, 8, 8, 8), {4, 4}, {4, 4}, {{{4, 4, 64}}})},
    {EacR11Unorm, row(kBlocks, all(kUnorm, 11), {8, 4}, {4, 4}, {{{4, 4, 64}}})},
    {Etc2Rgba8, row(kBlocks, all(kUnorm, 8, 8, 8, 8), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {EacRg11Unorm, row(kBlocks, all(kUnorm, 11, 11), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {R4A4Unorm, row(kPlain, {{{kUnorm, 4}, {kNone, 0}, {kNone, 0}, {kUnorm, 4}}}, {32, 1}, {1, 1}, {{{1, 1, 8}}})},
    {A4R4Unorm, row(kReversed, {{{kUnorm, 4}, {kNone, 0}, {kNone, 0}, {kUnorm, 4}}}, {32, 1}, {1, 1}, {{{1, 1, 8}}})},
    {Bc1, row(kBlocks, all(kUnorm, 5, 6, 5, 1), {4, 4}, {4, 4}, {{{4, 4, 64}}})},
    {Bc2, row(kBlocks, all(kUnorm, 5, 6, 5, 4), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {Bc3, row(kBlocks, all(kUnorm, 5, 6, 5, 8), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {Bc4Unorm, row(kBlocks, all(kUnorm, 8), {8, 4}, {4, 4}, {{{4, 4, 64}}})},
    {Bc4Snorm, row(kBlocks, all(kSnorm, 8), {8, 4}, {4, 4}, {{{4, 4, 64}}})},
    {Bc5Unorm, row(kBlocks, all(kUnorm, 8, 8), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {Bc5Snorm, row(kBlocks, all(kSnorm, 8, 8), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {Bc6Unsigned, row(kBlocks, all(kFloat, 16, 16, 16), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {Bc6Signed, row(kBlocks, all(kFloat, 16, 16, 16), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {Bc7, row(kBlocks, all(kUnorm, 8, 8, 8, 8), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {EacR11Snorm, row(kBlocks, all(kSnorm, 11), {8, 4}, {4, 4}, {{{4, 4, 64}}})},
    {EacRg11Snorm, row(kBlocks, all(kSnorm, 11, 11), {4, 4}, {4, 4}, {{{4, 4, 128}}})},
    {Etc2Rgb8A1, row(kBlocks, all(kUnorm, 8, 8, 8, 1), {4, 4}, {4, 4}, {{{4, 4, 64}}})},
    {Astc3dLdr, row(kBlocks | kAstc3d, all(kFloat, 16, 16, 16, 16), {4, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Astc3dHdr, row(kBlocks | kAstc3d, all(kFloat, 16, 16, 16, 16), {4, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Astc2dLdr, row(kBlocks | kAstc2d, all(kFloat, 16, 16, 16, 16), {4, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Astc2dHdr, row(kBlocks | kAstc2d, all(kFloat, 16, 16, 16, 16), {4, 4}, {1, 1}, {{{1, 1, 128}}})},
    {R8A8Unorm, row(kPlain, {{{kUnorm, 8}, {kNone, 0}, {kNone, 0}, {kUnorm, 8}}}, {16, 1}, {1, 1}, {{{1, 1, 16}}})},
    {A8R8Unorm, row(kReversed, {{{kUnorm, 8}, {kNone, 0}, {kNone, 0}, {kUnorm, 8}}}, {16, 1}, {1, 1}, {{{1, 1, 16}}})},
    {A8Unorm, row(kPlain, {{{kNone, 0}, {kNone, 0}, {kNone, 0}, {kUnorm, 8}}}, {16, 1}, {1, 1}, {{{1, 1, 8}}})},
    {Yuv420Packed8, row(kYuv | kUniform | kOfbc | kOfbcOnly, all(kUnorm, 8, 8, 8), {16, 4}, {2, 2}, {{{2, 2, 48}}}, {1, 1})},
    {Raw10, row(kPlain, all(kUint, 10), {32, 1}, {4, 1}, {{{4, 1, 40}}})},
    {Raw12, row(kPlain, all(kUint, 12), {32, 1}, {2, 1}, {{{2, 1, 24}}})},
    {Gbgr8, row(kPlain, all(kUnorm, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 32}}}, {1, 0})},
    {Bgrg8, row(kPlain, all(kUnorm, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 32}}}, {1, 0})},
    {Yuv8, row(kYuv | kUniform, all(kUnorm, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 24}}})},
    {Yuva8, row(kYuv | kUniform, all(kUnorm, 8, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Yuyv8, row(kYuv | kUniform | kOfbc, all(kUnorm, 8, 8, 8), {32, 1}, {2, 1}, {{{2, 1, 32}}}, {1, 0})},
    {Vyuy8, row(kYuv | kUniform, all(kUnorm, 8, 8, 8), {32, 1}, {2, 1}, {{{2, 1, 32}}}, {1, 0})},
    {Yuv422TwoPlane8, row(kYuv | kUniform | kMedia, all(kUnorm, 8, 8, 8), {16, 4}, {2, 1}, {{{1, 1, 8}, {2, 1, 16}}}, {1, 0})},
    {Yuv422ThreePlane8, row(kYuv | kUniform | kMedia, all(kUnorm, 8, 8, 8), {32, 2}, {2, 1}, {{{1, 1, 8}, {2, 1, 8}, {2, 1, 8}}}, {1, 0})},
    {Yuv420TwoPlane8, row(kYuv | kUniform | kMedia, all(kUnorm, 8, 8, 8), {16, 4}, {2, 2}, {{{1, 1, 8}, {2, 2, 16}}}, {1, 1})},
    {Yuv420ThreePlane8, row(kYuv | kUniform | kMedia, all(kUnorm, 8, 8, 8), {16, 4}, {2, 2}, {{{1, 1, 8}, {2, 2, 8}, {2, 2, 8}}}, {1, 1})},
    {Yuv10A2, row(kYuv, all(kUnorm, 10, 10, 10, 2), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {A2Yuv10, row(kYuv, all(kUnorm, 10, 10, 10, 2), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Yuva420Block10, row(kYuv, all(kUnorm, 10, 10, 10, 1), {16, 2}, {2, 2}, {{{2, 2, 64}}}, {1, 1})},
    {Yuv420Packed10, row(kYuv | kOfbc | kOfbcOnly, all(kUnorm, 10, 10, 10), {16, 4}, {4, 2}, {{{4, 2, 120}}}, {1, 1})},
    {Yuyv10, row(kYuv | kOfbc, all(kUnorm, 10, 10, 10), {16, 1}, {2, 1}, {{{2, 1, 40}}}, {1, 0})},
    {Vyuy10, row(kYuv, all(kUnorm, 10, 10, 10), {16, 1}, {2, 1}, {{{2, 1, 40}}}, {1, 0})},
    {Yuv422TwoPlane10, row(kYuv | kMedia, all(kUnorm, 10, 10, 10), {8, 4}, {4, 1}, {{{4, 1, 40}, {4, 1, 40}}}, {1, 0})},
    {Yuv420TwoPlane10, row(kYuv | kMedia, all(kUnorm, 10, 10, 10), {16, 4}, {4, 2}, {{{4, 1, 40}, {4, 2, 40}}}, {1, 1})},
    {Yuv16, row(kYuv | kUniform, all(kUnorm, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 48}}})},
    {Yuva16, row(kYuv | kUniform, all(kUnorm, 16, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Yuyv16, row(kYuv | kUniform, all(kUnorm, 16, 16, 16), {16, 1}, {2, 1}, {{{2, 1, 64}}}, {1, 0})},
    {Vyuy16, row(kYuv | kUniform, all(kUnorm, 16, 16, 16), {16, 1}, {2, 1}, {{{2, 1, 64}}}, {1, 0})},
    {Yuv422TwoPlane16, row(kYuv, all(kUnorm, 16, 16, 16), {8, 4}, {2, 1}, {{{1, 1, 16}, {2, 1, 32}}}, {1, 0})},
    {Yuv422TwoPlane10In16, row(kYuv, all(kUnorm, 16, 16, 16), {8, 4}, {2, 1}, {{{1, 1, 16}, {2, 1, 32}}}, {1, 0})},
    {Yuv420TwoPlane16, row(kYuv | kUniform, all(kUnorm, 16, 16, 16), {16, 4}, {2, 2}, {{{1, 1, 16}, {2, 2, 32}}}, {1, 1})},
    {Yuv420TwoPlane10In16, row(kYuv | kUniform, all(kUnorm, 16, 16, 16), {8, 4}, {2, 2}, {{{1, 1, 16}, {2, 2, 32}}}, {1, 1})},
    {Astc2dNarrow, row(kBlocks | kAstc2d, all(kUnorm, 8, 8, 8, 8), {8, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Astc3dNarrow, row(kBlocks | kAstc3d, all(kUnorm, 8, 8, 8, 8), {8, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Rgb565, row(kOfbc, all(kUnorm, 5, 6, 5), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rgb5A1, row(kOfbc, all(kUnorm, 5, 5, 5, 1), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {A1Bgr5, row(kReversed, all(kUnorm, 1, 5, 5, 5), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rgb10A2Unorm, row(kOfbc, all(kUnorm, 10, 10, 10, 2), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {A2Bgr10Unorm, row(kReversed, all(kUnorm, 2, 10, 10, 10), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgb10A2Snorm, row(kPlain, all(kSnorm, 10, 10, 10, 2), {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgb10A2Uint, row(kOfbc, all(kUint, 10, 10, 10, 2), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {A2Bgr10Uint, row(kReversed, all(kUint, 2, 10, 10, 10), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgb10A2Sint, row(kOfbc, all(kSint, 10, 10, 10, 2), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {A2Bgr10Sint, row(kReversed, all(kSint, 2, 10, 10, 10), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Z16, row(kUniform | kOfbc, all(kUnorm, 16), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Z32Float, row(kUniform | kOfbc, all(kFloat, 32), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Z24S8, row(kOfbc, {{{kUnorm, 24}, {kUint, 8}}}, {32, 1}, {1, 1}, {{{1, 1, 32}}})},
    {S8Z24, row(kReversed, {{{kUint, 8}, {kUnorm, 24}}}, {32, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Z32FloatS8X24, row(kPlain, {{{kFloat, 32}, {kUint, 8}, {kNone, 24}}}, {32, 2}, {1, 1}, {{{1, 1, 64}}})},
    {X24S8Z32Float, row(kReversed, {{{kNone, 24}, {kUint, 8}, {kFloat, 32}}}, {32, 2}, {1, 1}, {{{1, 1, 64}}})},
    {R32Fixed, row(kUniform, {{{kFixed, 16, 16}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rg32Fixed, row(kUniform, {{{kFixed, 16, 16}, {kFixed, 16, 16}}}, {1, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Rgb32Fixed, row(kUniform, {{{kFixed, 16, 16}, {kFixed, 16, 16}, {kFixed, 16, 16}}}, {1, 1}, {1, 1}, {{{1, 1, 96}}})},
    {Rgba32Fixed, row(kUniform, {{{kFixed, 16, 16}, {kFixed, 16, 16}, {kFixed, 16, 16}, {kFixed, 16, 16}}}, {1, 1}, {1, 1}, {{{1, 1, 128}}})},
    {X24S8, row(kOfbc, {{{kNone, 24}, {kUint, 8}}}, {32, 1}, {1, 1}, {{{1, 1, 32}}})},
    {S8X24, row(kReversed, {{{kUint, 8}, {kNone, 24}}}, {32, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Z32FloatX32, row(kPlain, {{{kFloat, 32}, {kNone, 32}}}, {32, 2}, {1, 1}, {{{1, 1, 64}}})},
    {X32Z32Float, row(kReversed, {{{kNone, 32}, {kFloat, 32}}}, {32, 2}, {1, 1}, {{{1, 1, 64}}})},
    {R11G11B10Float, row(kPlain, all(kFloat, 11, 11, 10), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {B10G11R11Float, row(kReversed, all(kFloat, 10, 11, 11), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgb9E5, row(kSharedExponent, all(kFloat, 14, 14, 14), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {E5Bgr9, row(kReversed | kSharedExponent, all(kFloat, 14, 14, 14), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {S8, row(kOfbc, {{{kNone, 0}, {kUint, 8}}}, {32, 1}, {1, 1}, {{{1, 1, 8}}})},
    {Z24X8, row(kOfbc, {{{kUnorm, 24}, {kNone, 8}}}, {32, 1}, {1, 1}, {{{1, 1, 32}}})},
    {X8Z24, row(kReversed, {{{kNone, 8}, {kUnorm, 24}}}, {32, 1}, {1, 1}, {{{1, 1, 32}}})},
    {X32S8X24, row(kPlain, {{{kNone, 32}, {kUint, 8}, {kNone, 24}}}, {32, 2}, {1, 1}, {{{1, 1, 64}}})},
    {X24S8X32, row(kReversed, {{{kNone, 24}, {kUint, 8}, {kNone, 32}}}, {32, 2}, {1, 1}, {{{1, 1, 64}}})},
    {R8Snorm, row(kUniform | kOfbc, all(kSnorm, 8), {64, 1}, {1, 1}, {{{1, 1, 8}}})},
    {R16Snorm, row(kUniform, all(kSnorm, 16), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rg8Snorm, row(kUniform | kOfbc, all(kSnorm, 8, 8), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rg16Snorm, row(kUniform, all(kSnorm, 16, 16), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgb8Snorm, row(kUniform | kOfbc, all(kSnorm, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 24}}})},
    {Rgb16Snorm, row(kUniform, all(kSnorm, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 48}}})},
    {Rgba8Snorm, row(kUniform | kOfbc, all(kSnorm, 8, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgba16Snorm, row(kUniform, all(kSnorm, 16, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {R8Uint, row(kOfbc, all(kUint, 8), {64, 1}, {1, 1}, {{{1, 1, 8}}})},
    {R16Uint, row(kUniform, all(kUint, 16), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {R32Uint, row(kUniform, all(kUint, 32), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rg4Uint, row(kUniform, all(kUint, 4, 4), {64, 1}, {1, 1}, {{{1, 1, 8}}})},
    {Rg8Uint, row(kUniform | kOfbc, all(kUint, 8, 8), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rg16Uint, row(kUniform, all(kUint, 16, 16), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rg32Uint, row(kUniform, all(kUint, 32, 32), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Rgb8Uint, row(kUniform | kOfbc, all(kUint, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 24}}})},
    {Rgb16Uint, row(kUniform, all(kUint, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 48}}})},
    {Rgb32Uint, row(kUniform, all(kUint, 32, 32, 32), {4, 1}, {1, 1}, {{{1, 1, 96}}})},
    {Rgba4Uint, row(kUniform | kOfbc, all(kUint, 4, 4, 4, 4), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rgba8Uint, row(kUniform | kOfbc, all(kUint, 8, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgba16Uint, row(kUniform, all(kUint, 16, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Rgba32Uint, row(kUniform, all(kUint, 32, 32, 32, 32), {4, 1}, {1, 1}, {{{1, 1, 128}}})},
    {R8Unorm, row(kUniform | kOfbc | kMedia, all(kUnorm, 8), {64, 1}, {1, 1}, {{{1, 1, 8}}})},
    {R16Unorm, row(kUniform, all(kUnorm, 16), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {R32Unorm, row(kUniform, all(kUnorm, 32), {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {R32Float, row(kUniform, all(kFloat, 32), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rg4Unorm, row(kUniform, all(kUnorm, 4, 4), {64, 1}, {1, 1}, {{{1, 1, 8}}})},
    {Rg8Unorm, row(kUniform | kOfbc | kMedia, all(kUnorm, 8, 8), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rg16Unorm, row(kUniform, all(kUnorm, 16, 16), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rg32Float, row(kUniform, all(kFloat, 32, 32), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Rgb8Unorm, row(kUniform | kOfbc | kMedia, all(kUnorm, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 24}}})},
    {Rgb16Unorm, row(kUniform, all(kUnorm, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 48}}})},
    {Rgb32Float, row(kUniform, all(kFloat, 32, 32, 32), {4, 1}, {1, 1}, {{{1, 1, 96}}})},
    {Rgba4Unorm, row(kUniform | kOfbc, all(kUnorm, 4, 4, 4, 4), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rgba8Unorm, row(kUniform | kOfbc | kMedia, all(kUnorm, 8, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgba16Unorm, row(kUniform, all(kUnorm, 16, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Rgba32Float, row(kUniform, all(kFloat, 32, 32, 32, 32), {4, 1}, {1, 1}, {{{1, 1, 128}}})},
    {R8Sint, row(kUniform | kOfbc, all(kSint, 8), {64, 1}, {1, 1}, {{{1, 1, 8}}})},
    {R16Sint, row(kUniform, all(kSint, 16), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {R32Sint, row(kUniform, all(kSint, 32), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {R16Float, row(kUniform, all(kFloat, 16), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rg4Sint, row(kUniform, all(kSint, 4, 4), {64, 1}, {1, 1}, {{{1, 1, 8}}})},
    {Rg8Sint, row(kUniform | kOfbc, all(kSint, 8, 8), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rg16Sint, row(kUniform, all(kSint, 16, 16), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rg32Sint, row(kUniform, all(kSint, 32, 32), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Rg16Float, row(kUniform, all(kFloat, 16, 16), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgb8Sint, row(kUniform | kOfbc, all(kSint, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 24}}})},
    {Rgb16Sint, row(kUniform, all(kSint, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 48}}})},
    {Rgb32Sint, row(kUniform, all(kSint, 32, 32, 32), {4, 1}, {1, 1}, {{{1, 1, 96}}})},
    {Rgb16Float, row(kUniform, all(kFloat, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 48}}})},
    {Rgba4Sint, row(kUniform | kOfbc, all(kSint, 4, 4, 4, 4), {32, 1}, {1, 1}, {{{1, 1, 16}}})},
    {Rgba8Sint, row(kUniform | kOfbc, all(kSint, 8, 8, 8, 8), {16, 1}, {1, 1}, {{{1, 1, 32}}})},
    {Rgba16Sint, row(kUniform, all(kSint, 16, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {Rgba32Sint, row(kUniform, all(kSint, 32, 32, 32, 32), {4, 1}, {1, 1}, {{{1, 1, 128}}})},
    {Rgba16Float, row(kUniform, all(kFloat, 16, 16, 16, 16), {8, 1}, {1, 1}, {{{1, 1, 64}}})},
    {TileRgb5A1Dithered, row(kPlain, {{{kDithered, 5, 5}, {kDithered, 5, 5}, {kDithered, 5, 5}, {kDithered, 1, 1}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgb5A1, row(kPlain, {{{kUndithered, 5, 5}, {kUndithered, 5, 5}, {kUndithered, 5, 5}, {kUndithered, 1, 1}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgb565Dithered, row(kPlain, {{{kDithered, 5, 5}, {kDithered, 6, 4}, {kDithered, 5, 5}, {kNone, 2}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgb565, row(kPlain, {{{kUndithered, 5, 5}, {kUndithered, 6, 4}, {kUndithered, 5, 5}, {kNone, 2}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgba4Dithered, row(kPlain, {{{kDithered, 4, 4}, {kDithered, 4, 4}, {kDithered, 4, 4}, {kDithered, 4, 4}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgba4, row(kPlain, {{{kUndithered, 4, 4}, {kUndithered, 4, 4}, {kUndithered, 4, 4}, {kUndithered, 4, 4}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgba8, row(kPlain, all(kUnorm, 8, 8, 8, 8), {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgb10A2, row(kPlain, all(kUnorm, 10, 10, 10, 2), {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgb8A2Dithered, row(kPlain, {{{kDithered, 8, 2}, {kDithered, 8, 2}, {kDithered, 8, 2}, {kUnorm, 2}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
    {TileRgb8A2, row(kPlain, {{{kUndithered, 8, 2}, {kUndithered, 8, 2}, {kUndithered, 8, 2}, {kUnorm, 2}}}, {1, 1}, {1, 1}, {{{1, 1, 32}}})},
};

// What the ASTC rows decode to when the word has the alternate bit.
constexpr NamedRow kAlternateRows[] = {
    {Astc3dLdr, row(kBlocks | kAstc3d, all(kUnorm, 8, 8, 8, 8), {8, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Astc2dLdr, row(kBlocks | kAstc2d, all(kUnorm, 8, 8, 8, 8), {8, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Astc2dNarrow, row(kBlocks | kAstc2d | kSharedExponent, all(kFloat, 14, 14, 14), {8, 4}, {1, 1}, {{{1, 1, 128}}})},
    {Astc3dNarrow, row(kBlocks | kAstc3d | kSharedExponent, all(kFloat, 14, 14, 14), {8, 4}, {1, 1}, {{{1, 1, 128}}})},
};
// clang-format on

constexpr auto kTable = [] {
  std::array<cobj_format_descriptor, 256> table{};
  for (const NamedRow& named : kRows) table[to_underlying(named.index)] = named.descriptor;
  return table;
}();

}  // namespace

const cobj_format_descriptor& cobj_format_get_descriptor(cobj_pixel_format format) {
  const cobj_format_descriptor& main_row = kTable[to_underlying(format.index())];
  bool is_astc = main_row.flags.has_any(kAstc2d | kAstc3d);
  if (!is_astc || !format.get(cobj_pixel_format::kAlternate)) return main_row;
  for (const NamedRow& named : kAlternateRows) {
    if (named.index == format.index()) return named.descriptor;
  }
  return kTable[to_underlying(None)];
}

}  // namespace quor::gpu
