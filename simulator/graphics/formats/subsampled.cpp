/*
 * Reads and writes images whose texels share samples or blocks, or are spread over planes. A table
 * gives the plane, width and bit offsets of each component's samples, and place_of turns
 * full-resolution coordinates into a block of a plane and an offset in it. Reading and writing
 * both go through place_of, so they agree on where a sample lies. Reading yields components in the
 * order of the format row, while writing takes channels and maps them through the channel
 * selection.
 */
#include "simulator/graphics/formats/subsampled.h"

#include <cstring>

namespace quor::sim {

using namespace gpu;

// How the components of one format lie in its planes. In Yuyv8 the first component has samples at
// bits 0 and 16 of a block, and the other two have one each, at bits 8 and 24.
struct SubsampledImage::Packing {
  struct Component {
    uint8_t plane = 0;
    uint8_t width = 0;
    // Entries that are not listed are zero, so a format's block size and chroma shift must not
    // call for more samples than its table row lists.
    std::array<uint8_t, 8> first_bits{};  // Of its samples in one of the plane's blocks, row by row.
  };
  FormatIndex index;
  std::array<Component, kChannelCount> components;
};

// The block and the bits of one sample. It refers to a plane held by the image, so it must not
// outlive that image.
struct SubsampledImage::Place {
  const Surface& plane;
  uint32_t column, row;
  unsigned first_bit, width;
};

namespace {

using enum FormatIndex;
using Packing = SubsampledImage::Packing;
using Block = unsigned __int128;

// Plane, width and first bits of each component.
// clang-format off
constexpr Packing kPackings[] = {
    {Yuv8,                 {{{0, 8, {0}}, {0, 8, {8}}, {0, 8, {16}}}}},
    {Yuva8,                {{{0, 8, {0}}, {0, 8, {8}}, {0, 8, {16}}, {0, 8, {24}}}}},
    {Yuv10A2,              {{{0, 10, {0}}, {0, 10, {10}}, {0, 10, {20}}, {0, 2, {30}}}}},
    {A2Yuv10,              {{{0, 10, {2}}, {0, 10, {12}}, {0, 10, {22}}, {0, 2, {0}}}}},
    {Yuv16,                {{{0, 16, {0}}, {0, 16, {16}}, {0, 16, {32}}}}},
    {Yuva16,               {{{0, 16, {0}}, {0, 16, {16}}, {0, 16, {32}}, {0, 16, {48}}}}},
    {Yuyv8,                {{{0, 8, {0, 16}}, {0, 8, {8}}, {0, 8, {24}}}}},
    {Vyuy8,                {{{0, 8, {8, 24}}, {0, 8, {16}}, {0, 8, {0}}}}},
    {Yuyv10,               {{{0, 10, {0, 20}}, {0, 10, {10}}, {0, 10, {30}}}}},
    {Vyuy10,               {{{0, 10, {10, 30}}, {0, 10, {20}}, {0, 10, {0}}}}},
    {Yuyv16,               {{{0, 16, {0, 32}}, {0, 16, {16}}, {0, 16, {48}}}}},
    {Vyuy16,               {{{0, 16, {16, 48}}, {0, 16, {32}}, {0, 16, {0}}}}},
    {Yuv420Packed8,        {{{0, 8, {0, 8, 16, 24}}, {0, 8, {32}}, {0, 8, {40}}}}},
    {Yuv420Packed10,       {{{0, 10, {0, 10, 20, 30, 40, 50, 60, 70}}, {0, 10, {80, 100}}, {0, 10, {90, 110}}}}},
    {Yuva420Block10,       {{{0, 10, {0, 20, 32, 52}}, {0, 10, {10}}, {0, 10, {42}}, {0, 1, {30, 31, 62, 63}}}}},
    {Yuv422TwoPlane8,      {{{0, 8, {0}}, {1, 8, {0}}, {1, 8, {8}}}}},
    {Yuv420TwoPlane8,      {{{0, 8, {0}}, {1, 8, {0}}, {1, 8, {8}}}}},
    {Yuv422ThreePlane8,    {{{0, 8, {0}}, {1, 8, {0}}, {2, 8, {0}}}}},
    {Yuv420ThreePlane8,    {{{0, 8, {0}}, {1, 8, {0}}, {2, 8, {0}}}}},
    {Yuv422TwoPlane10,     {{{0, 10, {0, 10, 20, 30}}, {1, 10, {0, 20}}, {1, 10, {10, 30}}}}},
    {Yuv420TwoPlane10,     {{{0, 10, {0, 10, 20, 30}}, {1, 10, {0, 20}}, {1, 10, {10, 30}}}}},
    {Yuv422TwoPlane16,     {{{0, 16, {0}}, {1, 16, {0}}, {1, 16, {16}}}}},
    {Yuv420TwoPlane16,     {{{0, 16, {0}}, {1, 16, {0}}, {1, 16, {16}}}}},
    {Yuv422TwoPlane10In16, {{{0, 10, {6}}, {1, 10, {6}}, {1, 10, {22}}}}},
    {Yuv420TwoPlane10In16, {{{0, 10, {6}}, {1, 10, {6}}, {1, 10, {22}}}}},
    {Raw10,                {{{0, 10, {0, 10, 20, 30}}}}},
    {Raw12,                {{{0, 12, {0, 12}}}}},
    {Gbgr8,                {{{0, 8, {24}}, {0, 8, {0}}, {0, 8, {8}}}}},
    {Bgrg8,                {{{0, 8, {16}}, {0, 8, {8}}, {0, 8, {0}}}}},
};
// clang-format on

const Packing* find_packing(FormatIndex index) {
  // A format that the table lacks gives null, which can_hold reports as false and the constructor
  // as a fault.
  const Packing* found = std::ranges::find(kPackings, index, &Packing::index);
  return found == std::end(kPackings) ? nullptr : found;
}

// The first byte holds the lowest bits, and those past `size` stay zero. A block has at most 16
// bytes.
Block load_block(const uint8_t* bytes, unsigned size) {
  Block block = 0;
  std::memcpy(&block, bytes, size);
  return block;
}

}  // namespace

bool SubsampledImage::can_hold(FormatIndex index) { return find_packing(index); }

SubsampledImage::SubsampledImage(cobj_pixel_format format, const std::array<Surface, kMaxPlanes>& planes)
    : row_(&cobj_format_get_descriptor(format)),
      packing_(find_packing(format.index())),
      selection_(cobj_format_get_selection(format)),
      planes_(planes) {
  // place_of follows packing_ without a check, so a format without a packing has to be stopped
  // here.
  if (!packing_) raise_fault(EventCode::DataInvalidFault, "format %u is not subsampled", to_underlying(format.index()));
}

PixelPair SubsampledImage::shift_of(unsigned component) const {
  // The first component and alpha keep full resolution, as do all components of formats that are
  // not YUV.
  bool is_chroma = row_->flags.has(FormatFlag::Yuv) && component != 0 && component != kAlphaChannel;
  return is_chroma ? row_->chroma_shift : PixelPair{};
}

SubsampledImage::Place SubsampledImage::place_of(unsigned component, uint32_t x, uint32_t y) const {
  const Packing::Component& packed = packing_->components[component];
  const FormatPlane& block = row_->planes[packed.plane];
  PixelPair shift = shift_of(component);
  // Block sizes count full-resolution texels, in chroma planes too. With 2x1 blocks and a chroma
  // shift of 1 across, x = 3 falls in column 1, where the first component takes sample 1 and
  // chroma takes sample 1 >> 1 = 0.
  unsigned sample =
      (y % block.block_height >> shift.y) * (block.block_width >> shift.x) + (x % block.block_width >> shift.x);
  return {planes_[packed.plane], x / block.block_width, y / block.block_height, packed.first_bits[sample],
          packed.width};
}

Texel SubsampledImage::read(GpuMemory& memory, uint32_t x, uint32_t y, ValueType type) const {
  Texel components{0, 0, 0, one_of(type)};
  for (unsigned i = 0; i < row_->component_count; ++i) {
    Place place = place_of(i, x, y);
    Block block = load_block(place.plane.readable(memory, place.column, place.row), place.plane.element_size);
    uint32_t bits = block >> place.first_bit & low_mask(place.width);
    // Only UNORM is scaled to the range up to one; other kinds give their integer as a float.
    float unit = row_->components[i].kind == ChannelKind::Unorm ? low_mask(place.width) : 1;
    components[i] = type == ValueType::Float ? std::bit_cast<uint32_t>(bits / unit) : bits;
  }
  return components;
}

void SubsampledImage::write_sample(GpuMemory& memory, unsigned component, uint32_t x, uint32_t y, float value) const {
  Place place = place_of(component, x, y);
  uint8_t* bytes = place.plane.writable(memory, place.column, place.row);
  // Adding a half rounds to the nearest step: 0.5 in 8 bits gives 127.5 + 0.5, stored as 128.
  uint32_t bits = clamp_number(value, 0.0f, 1.0f) * low_mask(place.width) + 0.5f;
  // The block also holds other samples, so only this one's bits are cleared and the rest is
  // written back as it was.
  Block block = load_block(bytes, place.plane.element_size) & ~(Block{low_mask(place.width)} << place.first_bit);
  block |= Block{bits} << place.first_bit;
  std::memcpy(bytes, &block, place.plane.element_size);
}

// Goes over the box once per stored channel, so `channels_at` is asked for the same pixel several
// times. Chroma groups are counted from the corner of the box, which should therefore lie on a
// group boundary. If the last group is cut by the edge, `channels_at` is also asked for pixels
// beyond it: with x from 0 to 2 and groups of two, for x = 3.
void SubsampledImage::write(GpuMemory& memory, const PixelBox& box,
                            const std::function<Color(int x, int y)>& channels_at) const {
  for (unsigned channel = 0; channel < kChannelCount; ++channel) {
    unsigned component = to_underlying(selection_[channel]);
    // Constants are numbered after the components, so this passes over them as well as over
    // components that the row lacks.
    if (component >= row_->component_count) continue;
    int width = 1 << shift_of(component).x, height = 1 << shift_of(component).y;
    for (int y = box.y0; y < box.y1; y += height) {
      for (int x = box.x0; x < box.x1; x += width) {
        float sum = 0;
        // A chroma sample gets the mean of its group, so 0.2 and 0.6 are stored as 0.4. At full
        // resolution the group is a single pixel.
        for (int i = 0; i < width * height; ++i) sum += channels_at(x + i % width, y + i / width)[channel];
        write_sample(memory, component, x, y, sum / (width * height));
      }
    }
  }
}

}  // namespace quor::sim
