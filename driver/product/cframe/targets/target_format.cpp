/*
 * Works out how the tile buffer holds a pixel format and in what form it is written back, and from
 * that how large a tile can be. cframe_target_format_set fills a description by searching constant
 * tables: blendable formats first, then YUV, then raw ones by size, and last depth and stencil.
 * The size functions only read that description. Their sum over the targets goes into
 * cframe_tile_budget, and the tile size it returns goes back into cframe_target_cost to place each
 * target.
 */
#include "cframe/targets/target_format.h"

#include <algorithm>

#include "cobj/layout.h"
#include "gpu/descriptors/ofbc.h"
#include "gpu/formats/format_table.h"

namespace quor {
namespace {

using namespace gpu;
using Row = FormatIndex;

// Several rows share a tile format and differ only in the write-back: R8 is held as RGBA8 in the
// tile buffer and narrowed when stored.
constexpr struct {
  Row row;
  TileFormat tile;
  WriteBackFormat write_back;
} kBlendableFormats[] = {
    {Row::R8Unorm, TileFormat::Rgba8, WriteBackFormat::R8},
    {Row::A8Unorm, TileFormat::Rgba8, WriteBackFormat::R8},
    {Row::Rg8Unorm, TileFormat::Rgba8, WriteBackFormat::Rg8},
    {Row::R8A8Unorm, TileFormat::Rgba8, WriteBackFormat::Rg8},
    {Row::A8R8Unorm, TileFormat::Rgba8, WriteBackFormat::Rg8},
    {Row::Rgb8Unorm, TileFormat::Rgba8, WriteBackFormat::Rgb8},
    {Row::Rgba8Unorm, TileFormat::Rgba8, WriteBackFormat::Rgba8},
    {Row::Rgba4Unorm, TileFormat::Rgba4, WriteBackFormat::Rgba4},
    {Row::Rgb565, TileFormat::Rgb565, WriteBackFormat::Rgb565},
    {Row::Rgb5A1, TileFormat::Rgb5A1, WriteBackFormat::Rgb5A1},
    {Row::A1Bgr5, TileFormat::Rgb5A1, WriteBackFormat::A1Bgr5},
    {Row::Rgb10A2Unorm, TileFormat::Rgb10A2, WriteBackFormat::Rgb10A2},
    {Row::A2Bgr10Unorm, TileFormat::Rgb10A2, WriteBackFormat::A2Bgr10},
};

// Sizes that are no power of two take the next larger tile format, and the write-back drops the
// padding: 24 bits are held as Raw32 and stored as Raw24.
constexpr struct {
  unsigned bits;
  TileFormat tile;
  WriteBackFormat write_back;
} kRawFormats[] = {
    {8, TileFormat::Raw8, WriteBackFormat::Raw8},     {16, TileFormat::Raw16, WriteBackFormat::Raw16},
    {24, TileFormat::Raw32, WriteBackFormat::Raw24},  {32, TileFormat::Raw32, WriteBackFormat::Raw32},
    {48, TileFormat::Raw64, WriteBackFormat::Raw48},  {64, TileFormat::Raw64, WriteBackFormat::Raw64},
    {96, TileFormat::Raw128, WriteBackFormat::Raw96}, {128, TileFormat::Raw128, WriteBackFormat::Raw128},
};

// Rows that are written back as the row beside them is.
constexpr std::pair<Row, Row> kYuvAliases[] = {
    {Row::Yuv420Packed8, Row::Yuv420TwoPlane8},         {Row::Yuyv10, Row::Yuv422TwoPlane16},
    {Row::Yuv422TwoPlane10In16, Row::Yuv422TwoPlane16}, {Row::Yuv420Packed10, Row::Yuv420TwoPlane16},
    {Row::Yuv420TwoPlane10In16, Row::Yuv420TwoPlane16}, {Row::TileRgb8A2Dithered, Row::Yuv10A2}};

constexpr struct {
  Row row;
  DepthFormat depth;
  StencilFormat stencil;
  DepthPrecision precision;
} kDepthStencilFormats[] = {
    {Row::Z16, DepthFormat::Z16, StencilFormat::None, DepthPrecision::Unorm16},
    {Row::Z32Float, DepthFormat::Z32Float, StencilFormat::None, DepthPrecision::Float32},
    {Row::Z24S8, DepthFormat::Z24X8, StencilFormat::X24S8, DepthPrecision::Unorm24},
    {Row::Z24X8, DepthFormat::Z24X8, StencilFormat::None, DepthPrecision::Unorm24},
    {Row::S8Z24, DepthFormat::X8Z24, StencilFormat::S8X24, DepthPrecision::Unorm24},
    {Row::Z32FloatS8X24, DepthFormat::Z32FloatS8X24, StencilFormat::X32S8X24, DepthPrecision::Float32},
    {Row::S8, DepthFormat::None, StencilFormat::S8, DepthPrecision::Unorm24},
};

constexpr unsigned kLargestTileLog2 = 8;
constexpr unsigned kSmallestTileLog2 = 4;
constexpr unsigned kMaxTileSamples = 1024;
constexpr unsigned kPreferredBufferBytes = 4096;

bool is_reversed(Row row) {
  return cobj_format_get_descriptor(cobj_pixel_format::make(row)).flags.has(FormatFlag::Reversed);
}

// The inverse of the format's channel selection, over the components that have bits.
ChannelSelection storage_order_of(cobj_pixel_format format, WriteBackFormat write_back) {
  const cobj_format_descriptor& row = cobj_format_get_descriptor(format);
  ChannelSelection selection = cobj_format_get_selection(format);
  ChannelSelection order{Channel::Zero, Channel::Zero, Channel::Zero, Channel::Zero};
  unsigned count = 0;
  for (unsigned component = 0; component < row.component_count; ++component) {
    if (row.components[is_reversed(format.index()) ? row.component_count - 1 - component : component].bits == 0)
      continue;
    // Finds which colour channel is read from this component, as that channel must be written to
    // it. With a selection of blue, green, red, alpha, component 0 is read by the third channel,
    // so blue is stored first. If several channels read one component, the first of them is
    // stored.
    auto reader = std::ranges::find(selection, static_cast<Channel>(component));
    if (reader != selection.end()) order[count] = static_cast<Channel>(reader - selection.begin());
    ++count;
  }
  // Needed only when the format and the write-back format list their components in opposite
  // directions. Just the used entries are turned round, so the Zero entries stay at the end.
  if (is_reversed(format.index()) != is_reversed(format_row(write_back)))
    std::reverse(order.begin(), order.begin() + count);
  return order;
}

// Looks for the write-back code whose row is that of the format, after replacing an alias. Returns
// false and leaves the description as it was if there is none.
bool describe_yuv(cframe_target_format& info) {
  Row row = info.format.index();
  for (auto [alias, same] : kYuvAliases) {
    if (alias == row) row = same;
  }
  for (unsigned code = 0; code <= RenderTarget::kYuvFormat.max(); ++code) {
    // A format without a row must not match a code that has none either.
    if (row == Row::None || format_row(static_cast<YuvWriteBackFormat>(code)) != row) continue;
    info.is_yuv = true;
    info.yuv_write_back = static_cast<YuvWriteBackFormat>(code);
    // The blend state treats every YUV target as RGBA8, but for the tile format that stands for one.
    if (!cobj_format_is_yuv(info.format)) info.tile_format = TileFormat::Rgb8A2;
  }
  return info.is_yuv;
}

// The first kind that matches wins. YUV has to come before raw, or a YUV format would be taken for
// a raw one with the size of its first plane. A format that matches nothing keeps the defaults.
void describe_color(cframe_target_format& info) {
  for (const auto& blendable : kBlendableFormats) {
    if (blendable.row != info.format.index()) continue;
    info.tile_format = blendable.tile;
    info.write_back = blendable.write_back;
    info.storage_order = storage_order_of(info.format, blendable.write_back);
    return;
  }
  if (describe_yuv(info)) return;
  for (const auto& raw : kRawFormats) {
    if (raw.bits != cobj_format_get_descriptor(info.format).planes[0].bits) continue;
    info.tile_format = raw.tile;
    info.write_back = raw.write_back;
  }
}

TargetLayout layout_of(cobj_pixel_format format) {
  if (!format.is_ofbc()) return format.layout() == LayoutKind::Tiled ? TargetLayout::Tiled : TargetLayout::Linear;
  return format.get(cobj_pixel_format::kOfbcTiledHeaders) ? TargetLayout::OfbcTiledHeaders : TargetLayout::Ofbc;
}

}  // namespace

// An unchanged format costs no search. Otherwise the whole description is reset first, so that no
// YUV flag, storage order or depth format is left from the previous one.
void cframe_target_format_set(cobj_pixel_format format, cframe_target_format& info) {
  if (cobj_format_equal(format, info.format)) return;
  info = {.format = format, .layout = layout_of(format)};
  describe_color(info);
  for (const auto& aspects : kDepthStencilFormats) {
    if (aspects.row != format.index()) continue;
    info.depth = aspects.depth;
    info.stencil = aspects.stencil;
    info.depth_precision = aspects.precision;
  }
}

// Blendable and YUV formats take 4 bytes. The raw sizes double from Raw8 on, so the step from it
// is the shift: Raw64 is 3 steps up and gives 8. Raw8 itself still takes 2.
unsigned cframe_target_bytes_per_pixel(const cframe_target_format& info) {
  if (!is_raw(info.tile_format)) return sizeof(uint32_t);
  return std::max(1u << (to_underlying(info.tile_format) - to_underlying(TileFormat::Raw8)), 2u);
}

unsigned cframe_target_format_size(const cframe_target_format& info) {
  if (info.is_yuv) return 0;
  return cobj_format_get_plane_bytes(cobj_pixel_format::make(format_row(info.write_back)), 0);
}

unsigned cframe_target_cost(const cframe_target_format& info, unsigned pixels_log2, unsigned samples_log2) {
  return cframe_target_bytes_per_pixel(info) << (pixels_log2 + samples_log2);
}

bool cframe_format_is_float_target(cobj_pixel_format format) {
  return cobj_format_get_descriptor(format).components[0].kind == ChannelKind::Float;
}

// Halves the tile from 256 pixels until both limits hold. With 20 bytes and one sample, 256 pixels
// need 5120 bytes, too many; 128 need 2560, rounded up to 3072. A tile of 16 pixels is returned
// even if it exceeds the limits, so the loop always ends.
cframe_tile_size cframe_tile_budget(unsigned bytes_per_sample, unsigned samples_log2) {
  for (unsigned pixels_log2 = kLargestTileLog2;; --pixels_log2) {
    unsigned samples = 1u << (pixels_log2 + samples_log2);
    // Rounded before the comparison, and because the descriptor takes the size in whole KiB.
    unsigned bytes = align_up(samples * bytes_per_sample, kKiB);
    bool fits = samples <= kMaxTileSamples && bytes <= kPreferredBufferBytes;
    if (fits || pixels_log2 == kSmallestTileLog2) return {pixels_log2, bytes};
  }
}

}  // namespace quor
