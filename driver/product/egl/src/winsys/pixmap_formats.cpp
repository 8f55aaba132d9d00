// The format words that applications register pixmaps with. They predate the driver's own encoding, so to us each is
// only the name of a fourcc and a modifier.
#include "egl/src/fourcc.h"
#include "egl/src/winsys/pixmap.h"

namespace quor {
namespace {

struct PixmapWord : BitWord<PixmapWord, uint64_t> {
  static constexpr BitField<bool> kTiledHeaders{32};  // With a modifier.
  static constexpr BitField<bool> kFullRange{34};     // Both for 8-bit YUV.
  static constexpr BitField<bool> kRec709{35};
};

enum class Kind { Rgb, Yuv8, Yuv10 };
using enum Kind;
using enum DrmModifier::Block;

constexpr DrmModifier kRgbSquare = DrmModifier::sparse_ofbc(Size16x16, true, false);
constexpr DrmModifier kRgbSquareSplit = DrmModifier::sparse_ofbc(Size16x16, true, true);
constexpr DrmModifier kRgbWide = DrmModifier::sparse_ofbc(Size32x8, true, false);
constexpr DrmModifier kRgbWideSplit = DrmModifier::sparse_ofbc(Size32x8, true, true);
constexpr DrmModifier kYuvSquare = DrmModifier::sparse_ofbc(Size16x16, false, false);
constexpr DrmModifier kYuvSquareSplit = DrmModifier::sparse_ofbc(Size16x16, false, true);
constexpr DrmModifier kYuvWide = DrmModifier::sparse_ofbc(Size32x8, false, false);

struct Row {
  uint64_t word;
  Fourcc code;
  Kind kind = Rgb;
  DrmModifier modifier = {};
};

constexpr Row kRows[] = {
    {0x1040a0a, fourcc("RG16")},
    {0x1040a88, fourcc("BG16")},
    {0x104160a, fourcc("AR15")},
    {0x1041688, fourcc("AB15")},
    {0x104260a, fourcc("BA15")},
    {0x1042688, fourcc("RA15")},
    {0x1043688, fourcc("AB30")},
    {0x10a3b20, fourcc("R8  ")},
    {0x10b3a0a, fourcc("RG24")},
    {0x10b3a88, fourcc("BG24")},
    {0x10ba053, fourcc("RA12")},
    {0x10ba0d1, fourcc("BA12")},
    {0x10ba60a, fourcc("AR12")},
    {0x10ba688, fourcc("AB12")},
    {0x10bb053, fourcc("RA24")},
    {0x10bb0d1, fourcc("BA24")},
    {0x10bb60a, fourcc("AR24")},
    {0x10bb688, fourcc("AB24")},
    {0x10bba0a, fourcc("XR24")},
    {0x10bba53, fourcc("RX24")},
    {0x10bba88, fourcc("XB24")},
    {0x10bbad1, fourcc("BX24")},
    {0x11043688, fourcc("AB30"), Rgb, kRgbSquare},
    {0x36040a88, fourcc("BG16"), Rgb, kRgbSquare},
    {0x36041688, fourcc("AB15"), Rgb, kRgbSquare},
    {0x360b3a88, fourcc("BG24"), Rgb, kRgbSquare},
    {0x360ba688, fourcc("AB12"), Rgb, kRgbSquare},
    {0x360bb688, fourcc("AB24"), Rgb, kRgbSquare},
    {0x360bba88, fourcc("XB24"), Rgb, kRgbSquare},
    {0x76040a88, fourcc("BG16"), Rgb, kRgbSquareSplit},
    {0x760b3a88, fourcc("BG24"), Rgb, kRgbSquareSplit},
    {0x760bb688, fourcc("AB24"), Rgb, kRgbSquareSplit},
    {0x760bba88, fourcc("XB24"), Rgb, kRgbSquareSplit},
    {0xb6040a88, fourcc("BG16"), Rgb, kRgbWide},
    {0xf60b3a88, fourcc("BG24"), Rgb, kRgbWideSplit},
    {0xf60bb688, fourcc("AB24"), Rgb, kRgbWideSplit},
    {0xf60bba88, fourcc("XB24"), Rgb, kRgbWideSplit},
    {0x1022a88, fourcc("YUYV"), Yuv8},
    {0x1026a50, fourcc("NV21"), Yuv8},
    {0x1026a88, fourcc("NV12"), Yuv8},
    {0x1027a88, fourcc("YV12"), Yuv8},
    {0x1032a88, fourcc("NV16"), Yuv8},
    {0x16026a88, fourcc("YU08"), Yuv8, kYuvSquare},
    {0x16032a88, fourcc("YUYV"), Yuv8, kYuvSquare},
    {0x56026a88, fourcc("YU08"), Yuv8, kYuvSquareSplit},
    {0x96026a88, fourcc("YU08"), Yuv8, kYuvWide},
    {0x96032a88, fourcc("YUYV"), Yuv8, kYuvWide},
    {0x10001028092, fourcc("Y410"), Yuv10},
    {0x1000102a690, fourcc("Y0L2"), Yuv10},
    {0x10001032290, fourcc("Y210"), Yuv10},
    {0x10001034290, fourcc("P210"), Yuv10},
    {0x10001036690, fourcc("P010"), Yuv10},
    {0x20001037690, fourcc("P010"), Yuv10},
    {0x1001602a690, fourcc("YU10"), Yuv10, kYuvSquare},
    {0x1009602a690, fourcc("YU10"), Yuv10, kYuvWide},
};

YuvHints hints_of(Kind kind, PixmapWord word) {
  using Space = YuvHints::Space;
  using Range = YuvHints::Range;
  if (kind == Yuv10) return YuvHints::of(Space::Rec2020, Range::Full);
  return YuvHints::of(word.get(PixmapWord::kRec709) ? Space::Rec709 : Space::Rec601,
                      word.get(PixmapWord::kFullRange) ? Range::Full : Range::Narrow);
}

}  // namespace

uint64_t eglp_pixmap_format_from_word(uint64_t bits) {
  auto word = PixmapWord::from_bits(bits);
  for (Row row : kRows) {
    uint64_t options = (row.modifier.bits ? PixmapWord::kTiledHeaders.mask() : 0) |
                       (row.kind == Yuv8 ? PixmapWord::kFullRange.mask() | PixmapWord::kRec709.mask() : 0);
    if ((bits & ~options) != row.word) continue;
    row.modifier.set(DrmModifier::kTiledHeaders, word.get(PixmapWord::kTiledHeaders));
    return egl_cobj_surface_format_create(row.code, row.modifier.bits, hints_of(row.kind, word).bits);
  }
  return bits;
}

}  // namespace quor
