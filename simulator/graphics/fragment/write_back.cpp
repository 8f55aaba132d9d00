/*
 * Copies finished tiles from a tile buffer to the colour, depth and stencil targets in GPU memory.
 * The constructor turns the framebuffer's descriptors into lists of stores, raising a fault for a
 * format it does not know, and store() walks these lists for each tile. Colours go through a YUV
 * writer, a raw copy, a byte shuffle or a general conversion, whichever the formats allow. All but
 * the YUV writer share one loop that finds the address of each element. The framebuffer is held by
 * reference and has to outlive the object.
 */
#include "simulator/graphics/fragment/write_back.h"

#include <cstring>
#include <string_view>

namespace quor::sim {
namespace {

using namespace gpu;
using Extension = FramebufferExtension;
using Row = FormatIndex;

constexpr unsigned kDepthComponent = 0, kStencilComponent = 1;

// Z32FloatS8X24 leaves its stencil to a store of its own: 32 bits of depth and 8 of stencil would
// be five bytes, and store_bytes takes at most four.
constexpr struct {
  DepthFormat format;
  Row row;
  bool with_stencil;
} kDepthRows[] = {{DepthFormat::Z16, Row::Z16, false},
                  {DepthFormat::Z24X8, Row::Z24S8, false},
                  {DepthFormat::Z24S8, Row::Z24S8, true},
                  {DepthFormat::X8Z24, Row::S8Z24, false},
                  {DepthFormat::S8Z24, Row::S8Z24, true},
                  {DepthFormat::Z32Float, Row::Z32Float, false},
                  {DepthFormat::Z32FloatS8X24, Row::Z32FloatS8X24, false}};

constexpr std::pair<StencilFormat, Row> kStencilRows[] = {{StencilFormat::S8, Row::S8},
                                                          {StencilFormat::S8X24, Row::S8Z24},
                                                          {StencilFormat::X24S8, Row::Z24S8},
                                                          {StencilFormat::X32S8X24, Row::Z32FloatS8X24}};

bool is_ofbc(TargetLayout layout) { return layout == TargetLayout::Ofbc || layout == TargetLayout::OfbcTiledHeaders; }

Surface plain_surface(Row row, TargetLayout layout, Address address, int32_t row_stride) {
  if (layout != TargetLayout::Linear && layout != TargetLayout::Tiled) {
    raise_fault(EventCode::DataInvalidFault, "a render target has the unknown layout %u", to_underlying(layout));
  }
  return Surface::plain(cobj_pixel_format::make(row), 0, layout == TargetLayout::Tiled, address, row_stride);
}

Surface ofbc_surface(Row row, TargetLayout layout, Address headers, Address body, OfbcStrides strides) {
  Surface surface = Surface::compressed(row, strides.get(OfbcStrides::kWideSuperblocks),
                                        layout == TargetLayout::OfbcTiledHeaders, headers);
  // The descriptor counts the headers in a row, while the surface wants bytes. With tiled headers
  // a step goes down a whole row of header tiles, hence the factor of the tile's edge.
  surface.row_stride = strides.get(OfbcStrides::kHeaders) * sizeof(OfbcHeader) * surface.ofbc.header_tile_edge();
  surface.body = body;
  surface.body_stride = strides.get(OfbcStrides::kBody);
  return surface;
}

Surface color_surface(const RenderTarget& target, Row row) {
  TargetLayout layout = target.get(RenderTarget::kLayout);
  if (!is_ofbc(layout))
    return plain_surface(row, layout, target.get(RenderTarget::kAddress), target.get(RenderTarget::kRowStride));
  auto strides = OfbcStrides::from_bits(target.get(RenderTarget::kOfbcStrides));
  strides.set(OfbcStrides::kWideSuperblocks, target.get(RenderTarget::kOfbcWideSuperblocks));
  return ofbc_surface(row, layout, target.get(RenderTarget::kOfbcHeaders), target.get(RenderTarget::kOfbcBody),
                      strides);
}

SubsampledImage yuv_image(const RenderTarget& target, Row row) {
  auto format = cobj_pixel_format::make(row).set(cobj_pixel_format::kOptions, target.get(RenderTarget::kYuvOptions));
  TargetLayout layout = target.get(RenderTarget::kLayout);
  if (is_ofbc(layout)) {
    return {format.with(cobj_pixel_format::kIndex, ofbc_payload_format(row)),
            {color_surface(target, ofbc_payload_format(row))}};
  }
  std::array<Surface, kMaxPlanes> planes;
  for (unsigned plane = 0; plane < cobj_format_get_plane_count(format); ++plane) {
    planes[plane] =
        Surface::plain(format, plane, layout == TargetLayout::Tiled, target.get(RenderTarget::yuv_plane(plane)),
                       target.get(plane == 0 ? RenderTarget::kRowStride : RenderTarget::kChromaRowStride));
  }
  return {format, planes};
}

BitField<uint32_t> field_of(const PixelLayout::Component& component) { return {component.first_bit, component.width}; }

// At most four.
void store_bytes(uint8_t* to, uint32_t bits, unsigned count) {
  if (count == sizeof bits) return store_unaligned(to, bits);
  for (unsigned i = 0; i < count; ++i) to[i] = bits >> 8 * i;
}

bool holds_bytes(Row row) {
  return row == Row::R8Unorm || row == Row::Rg8Unorm || row == Row::Rgb8Unorm || row == Row::Rgba8Unorm;
}

}  // namespace

WriteBack::WriteBack(const Framebuffer& framebuffer) : framebuffer_(framebuffer) {
  for (unsigned target = 0; target < framebuffer.targets.size(); ++target) {
    if (framebuffer.targets[target].descriptor.get(RenderTarget::kWriteBack)) add_color_store(target);
  }
  // A combined format takes the stencil along with the depth, even when the stencil's own
  // write-back is off.
  if (framebuffer.descriptor.get(FramebufferDescriptor::kDepthWriteBack)) {
    auto found = std::ranges::find(kDepthRows, framebuffer.extension.get(Extension::kDepthFormat),
                                   [](auto& entry) { return entry.format; });
    if (found == std::end(kDepthRows))
      raise_fault(EventCode::DataInvalidFault, "the depth target has an unknown format");
    add_aspect_store(found->row, true, found->with_stencil);
  }
  if (framebuffer.descriptor.get(FramebufferDescriptor::kStencilWriteBack)) {
    auto found = std::ranges::find(kStencilRows, framebuffer.extension.get(Extension::kStencilFormat),
                                   [](auto& entry) { return entry.first; });
    if (found == std::end(kStencilRows))
      raise_fault(EventCode::DataInvalidFault, "the stencil target has an unknown format");
    add_aspect_store(found->second, false, true);
  }
}

// A target without multisampling is written as First whatever its mode says. Otherwise only
// Layered gets more than one slice: with 4 samples, three more follow at 1, 2 and 3 slice strides.
WriteBack::Destination WriteBack::describe(Surface first, int64_t slice_stride, SampleWriteMode mode,
                                           bool takes_clean_tiles) const {
  Destination destination{
      {first}, framebuffer_.sample_count > 1 ? mode : SampleWriteMode::First, false, takes_clean_tiles};
  uint64_t superblock_rows = div_round_up<unsigned>(framebuffer_.frame.y1, first.ofbc.superblock_height());
  while (mode == SampleWriteMode::Layered && destination.slices.size() < framebuffer_.sample_count) {
    first.address += slice_stride;
    first.body += superblock_rows * first.body_stride * first.ofbc.payload_size();
    destination.slices.push_back(first);
  }
  return destination;
}

void WriteBack::add_color_store(unsigned index) {
  const ColorTarget& target = framebuffer_.targets[index];
  const RenderTarget& descriptor = target.descriptor;
  bool is_yuv = descriptor.get(RenderTarget::kYuv), is_raw = target.tile_row == Row::None;
  Row row =
      is_yuv ? format_row(descriptor.get(RenderTarget::kYuvFormat)) : format_row(descriptor.get(RenderTarget::kFormat));
  if (row == Row::None || (is_yuv && is_raw)) {
    raise_fault(EventCode::DataInvalidFault, "render target %u has an unknown write-back format", index);
  }
  ChannelSelection order = Swizzle::from_bits(descriptor.get(RenderTarget::kStorageOrder)).selection();
  // store_color shifts a 64-bit word by eight times the channel, so a value past One must not
  // reach it.
  for (Channel& channel : order) channel = std::min(channel, Channel::One);

  // A YUV store writes through its image and does not use this surface, but resolve() and store()
  // still read the mode and the clean-tile flag from the destination.
  Destination destination =
      describe(is_yuv ? Surface() : color_surface(descriptor, row), descriptor.get(RenderTarget::kSliceStride),
               descriptor.get(RenderTarget::kSamples), descriptor.get(RenderTarget::kWriteCleanTiles));
  destination.samples_in_row = is_raw;
  colors_.push_back(
      {index, destination, row, order, is_yuv ? std::optional(yuv_image(descriptor, row)) : std::nullopt});
}

void WriteBack::add_aspect_store(Row row, bool is_depth, bool with_stencil) {
  const Extension& extension = framebuffer_.extension;
  const ExtensionAspectFields& fields = is_depth ? kDepthAspectFields : kStencilAspectFields;
  TargetLayout layout = extension.get(fields.layout);
  Address address = extension.get(fields.address);
  int32_t stride = extension.get(fields.row_stride);
  Surface surface = is_ofbc(layout) ? ofbc_surface(row, layout, address, address + extension.get(fields.body_offset),
                                                   OfbcStrides::from_bits(stride))
                                    : plain_surface(row, layout, address, stride);
  const PixelLayout& pixel = PixelLayout::of(row);
  // A field without width adds nothing to the mask in store_aspect, so its aspect's bytes stay as
  // memory has them.
  constexpr BitField<uint32_t> kNowhere{0, 0};
  aspects_.push_back({describe(surface, extension.get(fields.slice_stride), extension.get(fields.samples),
                               extension.get(Extension::kWriteCleanTiles)),
                      is_depth ? field_of(pixel.component(kDepthComponent)) : kNowhere,
                      with_stencil ? field_of(pixel.component(kStencilComponent)) : kNowhere,
                      pixel.component(kDepthComponent).kind == ChannelKind::Float});
}

// When this is false, store() does nothing at all for a clean tile, not even update its signature.
bool WriteBack::writes_clean_tiles() const {
  auto takes_them = [](const auto& store) { return store.destination.takes_clean_tiles; };
  return std::ranges::any_of(colors_, takes_them) || std::ranges::any_of(aspects_, takes_them);
}

// Calls `store(x, y, sample, element)` for each element in memory that the box's pixels have.
template <typename Store>
void WriteBack::for_each_element(GpuMemory& memory, const Destination& destination, const PixelBox& box,
                                 Store store) const {
  bool interleaved = destination.mode == SampleWriteMode::Interleaved;
  // First and Average have one slice and so make one pass with sample 0; Layered makes a pass for
  // each slice. Interleaved goes through all samples in a single slice.
  unsigned samples = interleaved ? framebuffer_.sample_count : destination.slices.size();
  for (unsigned sample = 0; sample < samples; ++sample) {
    const Surface surface = destination.slices[interleaved ? 0 : sample];
    std::array<unsigned, 2> block{1, 1}, place{0, 0};
    if (interleaved) {
      // Each pixel becomes a block of elements. With 4 raw samples the block is 4 wide and 1 high,
      // so sample 2 of the pixel at x = 5 goes to column 5 * 4 + 2 = 22.
      block = destination.samples_in_row ? std::array{samples, 1u} : interleaved_block_size(floor_log2(samples));
      place = destination.samples_in_row ? std::array{sample, 0u} : interleaved_sample_position(sample);
    }
    for (int y = box.y0; y < box.y1; ++y) {
      for (int x = box.x0; x < box.x1; ++x)
        store(x, y, sample, surface.writable(memory, x * block[0] + place[0], y * block[1] + place[1]));
    }
  }
}

Color WriteBack::resolve(const ColorStore& store, const TileBuffer::Bytes* samples, unsigned sample) const {
  const ColorTarget& target = framebuffer_.targets[store.target];
  const PixelLayout& held = PixelLayout::of(target.tile_row);
  unsigned count = framebuffer_.sample_count;
  // The comparison sets each sample against the one before it, so it holds when all are equal, and
  // also for a single sample. Equal samples skip the average, and the rounding it would bring.
  if (store.destination.mode != SampleWriteMode::Average || std::equal(samples + 1, samples + count, samples)) {
    return as_color(held.unpack(samples[sample].data(), ValueType::Float));
  }
  // The tile holds encoded values, but light adds up only in linear space: half the samples at 0
  // and half at 1 give a linear 0.5, stored as about 0.735 and not 0.5.
  bool srgb = target.descriptor.get(RenderTarget::kSrgb);
  Color sum{};
  for (unsigned i = 0; i < count; ++i) {
    Color color = as_color(held.unpack(samples[i].data(), ValueType::Float));
    sum += srgb ? srgb_to_linear(color) : color;
  }
  return srgb ? linear_to_srgb(sum / float(count)) : sum / float(count);
}

bool WriteBack::sign(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, unsigned target) const {
  const Extension& extension = framebuffer_.extension;
  if (!framebuffer_.descriptor.get(FramebufferDescriptor::kWriteSignatures) ||
      extension.get(Extension::kSignatureTarget) != target)
    return false;
  // The hash covers the target's whole plane, with the bytes that its format leaves unused and the
  // pixels outside the box. Pixel (0, 0) is the start of the plane.
  size_t size = sizeof(TileBuffer::Bytes) * framebuffer_.sample_count * kTileSize * kTileSize;
  uint64_t signature = std::hash<std::string_view>()({reinterpret_cast<const char*>(tile.colors(target, 0, 0)), size});

  // Eight bytes for each tile: the tile in column 3 of row 2 has its signature two row strides and
  // 24 bytes in.
  Address address = extension.get(Extension::kSignatures) +
                    int64_t{extension.get(Extension::kSignatureRowStride)} * (box.y0 / kTileSize) +
                    box.x0 / kTileSize * sizeof signature;
  // The old signature has to be read before the new one replaces it. With reading off it is not
  // compared, but the new one is written all the same.
  bool is_held = framebuffer_.descriptor.get(FramebufferDescriptor::kReadSignatures) &&
                 memory.read<uint64_t>(address, "tile signature") == signature;
  memory.write(address, signature, "tile signature");
  return is_held;
}

void WriteBack::store_color(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, const ColorStore& store) const {
  if (store.yuv) {
    return store.yuv->write(memory, box,
                            [&](int x, int y) { return resolve(store, tile.colors(store.target, x, y), 0); });
  }
  Row held = framebuffer_.targets[store.target].tile_row;
  const PixelLayout& stored = PixelLayout::of(store.row);
  unsigned size = stored.size();
  // Raw samples skip averaging and channel order: their first bytes, as many as the stored format
  // has, are copied.
  if (held == Row::None) {
    return for_each_element(memory, store.destination, box, [&](int x, int y, unsigned sample, uint8_t* element) {
      std::memcpy(element, tile.colors(store.target, x, y)[sample].data(), size);
    });
  }
  if (held == Row::TileRgba8 && holds_bytes(store.row) && store.destination.mode != SampleWriteMode::Average) {
    // The tile's four bytes fill the low half of a 64-bit word and the constant 255 sits at One's
    // place, so each selection is a shift. With the order {2, 1, 0, One}, the bytes 10, 20, 30, 40
    // become 30, 20, 10, 255.
    constexpr uint64_t kConstants = uint64_t{UINT8_MAX} << 8 * to_underlying(Channel::One);
    return for_each_element(
        memory, store.destination, box, [&, order = store.order](int x, int y, unsigned sample, uint8_t* element) {
          uint64_t sources = load_unaligned<uint32_t>(tile.colors(store.target, x, y)[sample].data()) | kConstants;
          auto byte = [&](unsigned i) { return uint32_t{uint8_t(sources >> 8 * to_underlying(order[i]))} << 8 * i; };
          store_bytes(element, byte(0) | byte(1) | byte(2) | byte(3), size);
        });
  }
  for_each_element(memory, store.destination, box, [&](int x, int y, unsigned sample, uint8_t* element) {
    Texel channels = as_texel(resolve(store, tile.colors(store.target, x, y), sample));
    stored.pack(select_channels(channels, store.order, ValueType::Float), ValueType::Float, element);
  });
}

void WriteBack::store_aspect(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, const AspectStore& store) const {
  // When the tile and the target count depth in the same number of steps, the integer is stored as
  // it is, without a trip through float.
  bool as_held = !store.depth_is_float && framebuffer_.depth_steps == store.depth.max();
  auto converted = [&](uint32_t held) -> uint32_t {
    float depth = framebuffer_.decode_depth(held);
    if (store.depth_is_float) return std::bit_cast<uint32_t>(depth);
    // Adding 0.5 rounds to the nearest step: a depth of 0.5 in 16 bits gives 32767.5 + 0.5 =
    // 32768. It takes a double, as a float has no halves left near the top of 24 bits.
    return uint32_t(clamp_number(double{depth}, 0.0, 1.0) * store.depth.max() + 0.5);
  };
  // Both aspects fill whole bytes, and when both are stored they lie side by side.
  uint64_t mask = store.depth.mask() | store.stencil.mask();
  // Writing only the bytes under the mask keeps the others: a 24-bit field at bit 8 gives
  // first_byte 1 and byte_count 3, so byte 0 stays.
  unsigned first_byte = std::countr_zero(mask) / 8, byte_count = std::popcount(mask) / 8;
  for_each_element(memory, store.destination, box, [&](int x, int y, unsigned sample, uint8_t* element) {
    uint32_t depth = tile.depths(x, y)[sample];
    uint64_t bits =
        store.depth.encode(as_held ? depth : converted(depth)) | store.stencil.encode(tile.stencils(x, y)[sample]);
    store_bytes(element + first_byte, bits >> 8 * first_byte, byte_count);
  });
}

void WriteBack::store(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, bool is_clean) const {
  for (const ColorStore& color : colors_) {
    // The clean test has to come first, because sign() replaces the signature in memory, and a
    // tile that is then not written would no longer match it.
    if ((is_clean && !color.destination.takes_clean_tiles) || sign(memory, tile, box, color.target)) continue;
    // The YUV writer gets the uncut box; the other stores are cut to the frame, so that pixels
    // outside it keep their memory.
    store_color(memory, tile, color.yuv ? box : box & framebuffer_.frame, color);
  }
  for (const AspectStore& aspect : aspects_) {
    if (!is_clean || aspect.destination.takes_clean_tiles) store_aspect(memory, tile, box & framebuffer_.frame, aspect);
  }
}

}  // namespace quor::sim
