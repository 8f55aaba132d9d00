// Copies between planes of equal or byte-wise similar formats: picks the kernels, and drives them by rows or by tiles.

#include <algorithm>
#include <cstdlib>

#include "cobj/src/copy_kernels.h"
#include "cobj/src/cursor.h"

namespace quor {
namespace {

using enum cobj_copy_class;
using gpu::LayoutKind;

// Stands for a channel that the pixel must lack; has_channels_in_bytes then expects its offset,
// unit and width all to be 0.
constexpr int kAbsent = -1;

// Compares by channel index: bytes[i] is the byte that channel i must fill completely. For {2, 1,
// 0, 3}, channel 0 needs unit 2, offset 0 and width 8, so a 5-bit channel or one that starts
// inside a byte fails the match.
bool has_channels_in_bytes(const cobj_format_info& info, std::array<int, 4> bytes) {
  return std::ranges::equal(info.channels, bytes, [](const cobj_channel_info& channel, int byte) {
    return channel.offset == 0 && channel.unit == std::max(byte, 0) && channel.width == (byte == kAbsent ? 0 : 8);
  });
}

using ByteLayout = bool (*)(const cobj_format_info&);

// The layout tests say where the channels lie but not how large a pixel is, so the byte counts are
// needed to tell a 3-byte rgbx8 pixel from a 4-byte one. A pair of formats that fits no row has no
// kernels here.
constexpr struct {
  ByteLayout destination;
  unsigned destination_bytes;
  ByteLayout source;
  unsigned source_bytes;
  cobj_copy_class copy_class;
} kByteConversions[] = {
    {cobj_layout_is_rgbx8, 3, cobj_layout_is_rgba8, 4, DropAlpha},
    {cobj_layout_is_rgbx8, 3, cobj_layout_is_rgbx8, 4, DropAlpha},
    {cobj_layout_is_rgba8, 4, cobj_layout_is_rgbx8, 3, AddAlpha},
    {cobj_layout_is_rgba8, 4, cobj_layout_is_bgra8, 4, SwapRedAndBlue},
    {cobj_layout_is_rgba8, 4, cobj_layout_is_rgbx8, 4, SetAlpha},
    {cobj_layout_is_rgbx8, 4, cobj_layout_is_rgbx8, 3, AddAlpha},
    {cobj_layout_is_rgbx8, 4, cobj_layout_is_bgra8, 4, SwapRedAndBlue},
    {cobj_layout_is_rgbx8, 4, cobj_layout_is_bgrx8, 4, SwapRedAndBlue},
    {cobj_layout_is_rgbx8, 4, cobj_layout_is_rgba8, 4, Copy4},
    {cobj_layout_is_bgra8, 4, cobj_layout_is_rgba8, 4, SwapRedAndBlue},
    {cobj_layout_is_bgrx8, 4, cobj_layout_is_rgba8, 4, SwapRedAndBlue},
    {cobj_layout_is_bgrx8, 4, cobj_layout_is_rgbx8, 4, SwapRedAndBlue},
    {cobj_layout_is_bgrx8, 4, cobj_layout_is_bgra8, 4, Copy4},
};

// Finds the class by element size alone. A size that is not a multiple of 8 bits, such as 10,
// matches nothing and gives null, which cobj_copy_fast turns into Unsupported.
const cobj_copy_kernels* plain_copy_kernels(unsigned bits) {
  for (cobj_copy_class copy_class : {Copy1, Copy2, Copy3, Copy4, Copy6, Copy8, Copy12, Copy16}) {
    if (8 * cobj_copy_kernels_of(copy_class).source_bytes == bits) return &cobj_copy_kernels_of(copy_class);
  }
  return nullptr;
}

// Compatible formats need no look at their channels and are copied as opaque elements. Other pairs
// must have 8-bit units and the same kind in channel 0, because the kernels move bytes and do not
// convert values.
const cobj_copy_kernels* choose_kernels(cobj_pixel_format destination, cobj_pixel_format source) {
  if (cobj_format_is_yuv(destination) || cobj_format_is_yuv(source)) return nullptr;
  if (cobj_format_compatible(destination, source)) return plain_copy_kernels(cobj_format_get_plane_bits(source, 0));

  cobj_format_info to = cobj_format_get_info(destination);
  cobj_format_info from = cobj_format_get_info(source);
  if (1 << to.log2_unit_bits != 8 || 1 << from.log2_unit_bits != 8 || to.channels[0].kind != from.channels[0].kind)
    return nullptr;
  for (const auto& row : kByteConversions) {
    if (to.units_per_pixel != row.destination_bytes || from.units_per_pixel != row.source_bytes) continue;
    if (!row.destination(to) || !row.source(from)) continue;
    // The alpha that the kernels make up is all ones, which is 1 only in an UNORM channel.
    bool makes_alpha = to.channels[3].width != 0 && from.channels[3].width == 0;
    // The first fitting row decides, even when it leads to a refusal. An rgbx8 source for an rgba8
    // destination with integer alpha ends here with null.
    return makes_alpha && to.channels[3].kind != gpu::ChannelKind::Unorm ? nullptr
                                                                         : &cobj_copy_kernels_of(row.copy_class);
  }
  return nullptr;
}

// One side of a copy, with its steps in bytes and its origin in elements.
struct Side {
  // The divisions by 8 rely on is_plain_layout, which admits steps of whole bytes only. It also
  // limits the layouts to those whose tiles are square, so the x shift serves for both axes. With
  // 4-byte elements and 16x16 tiles a granule has 4 << 8 = 1024 bytes; on a linear plane it is a
  // single element.
  Side(const cobj_plane_map& plane, cobj_extent origin, size_t element_bytes)
      : data(plane.data),
        x_step(plane.x_step / 8),
        y_step(plane.y_step / 8),
        x(origin.width),
        y(origin.height),
        edge_log2(cobj_format_get_tile_shift(plane.format, 0).x),
        granule_bytes(element_bytes << 2 * edge_log2) {}

  bool is_tiled() const { return edge_log2 != 0; }
  // Granules follow each other to the right without gaps. The sign and size of y_step do not
  // matter, so a plane flipped from top to bottom is upright too.
  bool is_upright() const { return x_step == granule_bytes; }
  // Covers a plane mirrored from left to right, and one whose neighbours in a column, rather than
  // in a row, are adjacent in memory.
  bool is_turned() const { return x_step == -granule_bytes || std::abs(y_step) == granule_bytes; }
  unsigned edge() const { return 1u << edge_log2; }

  // Both are for the element at (column, row) of the copy.
  uint8_t* granule(uint32_t column, uint32_t row) const {
    // The origin is added before the shift, since it may lie inside a tile. With x = 5, column 20
    // and 16-element tiles, 25 >> 4 selects granule 1, and in_tile gives 25 % 16 = 9 as the place
    // within it.
    return data + ((x + column) >> edge_log2) * x_step + ((y + row) >> edge_log2) * y_step;
  }
  TileRect in_tile(uint32_t column, uint32_t row, unsigned width, unsigned height) const {
    return {(x + column) % edge(), (y + row) % edge(), width, height};
  }

  uint8_t* data;
  ptrdiff_t x_step, y_step;
  uint32_t x, y;
  // Must stay declared ahead of granule_bytes, whose initializer reads it, because members are
  // initialized in the order of their declaration.
  unsigned edge_log2;
  ptrdiff_t granule_bytes;
};

// Visits the partial tile at the start, then the whole tiles, then the partial one at the end,
// with offsets relative to start. A start of 5 and a length of 40 with 16-element tiles give
// lengths of 11, 16 and 13 at offsets 0, 11 and 27.
template <typename Visit>
void for_each_span(uint32_t start, uint32_t length, unsigned edge_log2, Visit visit) {
  auto [head, whole_tiles, tail] = cobj_split_tiles(start, length, edge_log2);
  if (head) visit(0, head);
  for (uint32_t tile = 0; tile < whole_tiles; ++tile) visit(head + (tile << edge_log2), 1u << edge_log2);
  if (tail) visit(length - tail, tail);
}

// Cuts a rectangle of the copy at the tile boundaries of one side.
template <typename Visit>
void for_each_piece(const Side& side, const cobj_region& rectangle, Visit visit) {
  // The origin of the side is added just to find its tile boundaries. The visitor receives
  // coordinates of the copy, which either side can translate with granule and in_tile.
  for_each_span(side.y + rectangle.y, rectangle.height, side.edge_log2, [&](uint32_t row, uint32_t height) {
    for_each_span(side.x + rectangle.x, rectangle.width, side.edge_log2, [&](uint32_t column, uint32_t width) {
      visit(rectangle.x + column, rectangle.y + row, width, height);
    });
  });
}

void copy_rows(const cobj_copy_kernels& kernels, const Side& to, const Side& from, uint32_t width, uint32_t height) {
  // The kernel gets no x step for the source, as cobj_copy_fast has already required the source to
  // be upright.
  if (!to.is_upright())
    return kernels.turn(to.granule(0, 0), to.x_step, to.y_step, from.granule(0, 0), from.y_step, width, height);
  // When neither side has a gap between its rows, the whole rectangle is one run. A width of 100
  // elements of 4 bytes needs a y_step of 400 on both sides; 448 on one of them, or a negative
  // step, leads to the loop below. The cast keeps the product from wrapping at 32 bits.
  if (to.y_step == width * to.x_step && from.y_step == width * from.x_step) {
    return kernels.run(to.granule(0, 0), from.granule(0, 0), size_t{width} * height);
  }
  for (uint32_t row = 0; row < height; ++row) kernels.run(to.granule(0, row), from.granule(0, row), width);
}

// A piece of one source tile lands in up to four destination tiles.
void cobj_copy_tile_piece(const cobj_copy_kernels& kernels, const Side& to, const Side& from,
                          const cobj_region& piece) {
  // The caller has already cut the piece at the source tiles, so after this second cut it lies
  // within one tile on both sides.
  for_each_piece(to, piece, [&](uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    TileRect target = to.in_tile(x, y, width, height);
    kernels.piece(to.granule(x, y), target.x, target.y, from.granule(x, y), from.in_tile(x, y, width, height));
  });
}

void copy_tiles(const cobj_copy_kernels& kernels, const Side& to, const Side& from, uint32_t total_width,
                uint32_t total_height) {
  // At least one side is tiled here, and its boundaries set the pieces. On a linear side granule
  // yields the address of the element itself, from which the kernel goes on by y_step.
  for_each_piece(
      from.is_tiled() ? from : to, {0, 0, 0, total_width, total_height},
      [&](uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
        if (!from.is_tiled())
          kernels.tile_from_rows(to.granule(x, y), from.granule(x, y), from.y_step, to.in_tile(x, y, width, height));
        else if (!to.is_tiled())
          kernels.rows_from_tile(to.granule(x, y), from.granule(x, y), to.y_step, from.in_tile(x, y, width, height));
        else
          cobj_copy_tile_piece(kernels, to, from, {x, y, 0, width, height});
      });
}

bool is_plain_layout(const cobj_plane_map& plane) {
  LayoutKind layout = plane.format.layout();
  // The OR has its low three bits clear only if both steps do, also for negative steps. 24 and 36
  // give 60, and 60 % 8 = 4 refuses the pair.
  return (layout == LayoutKind::Linear || layout == LayoutKind::Tiled) && (plane.x_step | plane.y_step) % 8 == 0;
}

}  // namespace

bool cobj_layout_is_rgba8(const cobj_format_info& info) { return has_channels_in_bytes(info, {0, 1, 2, 3}); }
bool cobj_layout_is_bgra8(const cobj_format_info& info) { return has_channels_in_bytes(info, {2, 1, 0, 3}); }
bool cobj_layout_is_rgbx8(const cobj_format_info& info) { return has_channels_in_bytes(info, {0, 1, 2, kAbsent}); }
bool cobj_layout_is_bgrx8(const cobj_format_info& info) { return has_channels_in_bytes(info, {2, 1, 0, kAbsent}); }

// Each refusal comes before the first byte is written, so a caller that gets Unsupported finds the
// destination untouched.
CopyResult cobj_copy_fast(const cobj_plane_map& destination, cobj_extent origin, const cobj_plane_map& source,
                          const cobj_region& pixels) {
  const cobj_copy_kernels* kernels = choose_kernels(destination.format, source.format);
  if (!kernels || !is_plain_layout(destination) || !is_plain_layout(source)) return CopyResult::Unsupported;
  cobj_region region = cobj_region_in_elements(source.format, pixels);
  if (region.z != 0 || origin.depth != 0 || region.depth != 1) return CopyResult::Unsupported;

  Side from(source, region.origin(), kernels->source_bytes);
  Side to(destination, cobj_region_in_elements(source.format, cobj_region::at(origin, {})).origin(),
          kernels->destination_bytes);
  bool is_linear = !from.is_tiled() && !to.is_tiled();
  // A turned destination is accepted only between linear planes, since copy_rows is the one path
  // that calls the turn kernel; the tile kernels are given no x step.
  if (!from.is_upright() || !(to.is_upright() || (is_linear && to.is_turned()))) return CopyResult::Unsupported;
  if (from.is_tiled() && cobj_format_is_compressed(source.format)) return CopyResult::Unsupported;

  if (is_linear)
    copy_rows(*kernels, to, from, region.width, region.height);
  else
    copy_tiles(*kernels, to, from, region.width, region.height);
  return CopyResult::Ok;
}

}  // namespace quor
