/*
 * Reads a texture descriptor from GPU memory and then single texels of the texture. The
 * constructor checks the descriptor and derives format, channel selection, sizes and level range;
 * levels are counted from the base level from then on. read_image() loads the record of one level
 * of one face, sample or layer and keeps the result in images_. read_any() then takes texels from
 * plain pixels, compressed blocks or subsampled planes, depending on the storage chosen at
 * construction. Decoded blocks are kept in a small table shared by all images of the texture.
 */
#include "simulator/graphics/texture/texture.h"

#include <cinttypes>

#include "simulator/graphics/texture/cube_map.h"

namespace quor::sim {
namespace {

using namespace gpu;
using Descriptor = TextureDescriptor;

// The decoded blocks that are kept cover a square with this edge, for two levels or slices.
constexpr unsigned kKeptBlockEdge = 8;
constexpr unsigned kKeptBlocks = 2 * kKeptBlockEdge * kKeptBlockEdge;

Descriptor read_descriptor(GpuMemory& memory, Address address) {
  auto descriptor = memory.read<Descriptor>(address, "texture descriptor");
  if (descriptor.get(Descriptor::kType) != DescriptorType::Texture ||
      descriptor.get(Descriptor::kDimension) > TextureDimension::SubRectangle) {
    raise_fault(EventCode::DataInvalidFault, "there is no texture descriptor at 0x%" PRIx64, address);
  }
  return descriptor;
}

cobj_pixel_format format_of(const Descriptor& descriptor) {
  auto format = cobj_pixel_format::from_bits(descriptor.get(Descriptor::kFormat));
  bool is_ofbc = descriptor.get(Descriptor::kLayout) == LayoutKind::Ofbc;
  // The surface unpacks to the payload format, which can differ from the format in the descriptor,
  // so everything derived later uses that one.
  return is_ofbc ? format.with(cobj_pixel_format::kIndex, ofbc_payload_format(format.index())) : format;
}

}  // namespace

Texture::Texture(GpuMemory& memory, Address descriptor)
    : memory_(memory),
      descriptor_(read_descriptor(memory, descriptor)),
      format_(format_of(descriptor_)),
      layout_(PixelLayout::of(format_.index())),
      storage_(choose_storage()) {
  ChannelSelection order =
      cobj_format_is_yuv(format_) ? cobj_format_get_selection(format_) : selection_of(format_.order());
  selection_ = Swizzle::from_bits(descriptor_.get(Descriptor::kSwizzle)).selection();
  // Combines two mappings: the swizzle names a channel, and the order tells which component holds
  // it. With Bgra a request for red ends at the third component. Values above One count as One.
  for (Channel& channel : selection_)
    channel = channel <= Channel::Alpha ? order[to_underlying(channel)] : std::min(channel, Channel::One);
  // Names the component that decode_srgb() leaves alone. If alpha comes from the same component as
  // the first channel, that one is a color and must be converted, so the fourth is named instead.
  alpha_component_ = order[kAlphaChannel] == order[0] ? Channel::Alpha : order[kAlphaChannel];

  TextureDimension dimension = descriptor_.get(Descriptor::kDimension);
  if (dimension == TextureDimension::OneD) {
    // Limited before adding 1 so that the length fits in an int.
    size_[0] = std::min<uint32_t>(descriptor_.get(Descriptor::kLengthMinus1), INT32_MAX - 1) + 1;
  } else if (dimension == TextureDimension::SubRectangle) {
    origin_ = {descriptor_.get(Descriptor::kRectangleX), descriptor_.get(Descriptor::kRectangleY), 0};
    size_ = {descriptor_.get(Descriptor::kRectangleWidthMinus1) + 1,
             descriptor_.get(Descriptor::kRectangleHeightMinus1) + 1, 1};
  } else {
    size_ = {descriptor_.get(Descriptor::kWidthMinus1) + 1, descriptor_.get(Descriptor::kHeightMinus1) + 1, 1};
  }
  if (dimension == TextureDimension::ThreeD)
    size_[2] = descriptor_.get(Descriptor::kDepthMinus1) + 1;
  else if (dimension != TextureDimension::SubRectangle)
    layer_count_ = descriptor_.get(Descriptor::kLayersMinus1) + 1;
  // An image within a layer is either a face or a sample, and both are numbered the same way.
  images_per_layer_ =
      dimension == TextureDimension::Cube ? kCubeFaceCount : 1 << descriptor_.get(Descriptor::kSamplesLog2);

  unsigned last_level = descriptor_.get(Descriptor::kLevelsMinus1);
  // Whole levels below the minimum are dropped. With six levels and a minimum of 2.5 the base
  // level is 2, four levels remain, and the relative minimum is 0.5.
  base_level_ = std::min(descriptor_.get(Descriptor::kMinLod) / kLodOne, last_level);
  level_count_ = last_level - base_level_ + 1;
  auto relative = [&](uint16_t lod) {
    return std::clamp(float(lod) / kLodOne - base_level_, 0.0f, level_count_ - 1.0f);
  };
  min_lod_ = relative(descriptor_.get(Descriptor::kMinLod));
  // Never below the minimum, as Sampler::filter_levels() passes both to std::clamp.
  max_lod_ = std::max(min_lod_, relative(descriptor_.get(Descriptor::kMaxLod)));
}

Texture::Storage Texture::choose_storage() const {
  if (descriptor_.get(Descriptor::kPlanes) == 0) return Storage::Nothing;
  ChannelKind first = layout_.component(0).kind;
  // Comes before the test for plain pixels, since depth with stencil has a pixel layout too but
  // needs one of its two components hidden.
  if (layout_.component(1).kind == ChannelKind::Uint && (first == ChannelKind::Unorm || first == ChannelKind::Float))
    return Storage::DepthAndStencil;
  if (layout_.size()) return Storage::Pixels;
  if (cobj_format_get_descriptor(format_).flags.has(FormatFlag::BlockCompressed)) return Storage::Blocks;
  if (SubsampledImage::can_hold(format_.index())) return Storage::Subsampled;
  raise_fault(EventCode::DataInvalidFault, "a texture has the unknown format 0x%x", format_.code());
}

TexelPosition Texture::size(unsigned level) const {
  // An edge never shrinks below one texel. With base level 1, an edge of 20 has 5 texels at level
  // 1.
  auto shrunk = [&](int edge) { return std::max(edge >> (base_level_ + level), 1); };
  return {shrunk(size_[0]), shrunk(size_[1]), shrunk(size_[2])};
}

Surface Texture::surface_at(PlanePointer pointer, unsigned plane, int32_t row_stride) const {
  LayoutKind layout = descriptor_.get(Descriptor::kLayout);
  if (layout != LayoutKind::Ofbc) {
    // For some formats the low bits of the pointer carry other fields, which must not end up in
    // the address.
    Address address = cobj_format_is_astc(format_) ? pointer.aligned_address() : pointer.bits;
    return Surface::plain(format_, plane, layout == LayoutKind::Tiled, address, row_stride);
  }
  Surface surface = Surface::compressed(format_.index(), pointer.get(PlanePointer::kOfbcWideSuperblocks),
                                        pointer.get(PlanePointer::kOfbcTiledHeaders), pointer.aligned_address());
  surface.row_stride = row_stride;
  return surface;
}

// The number counts the remaining levels first, then the images. With base level 2 and four levels
// left, number 5 is level 3 of the second image.
const TextureImage& Texture::read_image(size_t number) {
  unsigned level = base_level_ + number % level_count_;
  auto image = std::make_unique<TextureImage>();
  image->size = size(number % level_count_);
  image->origin = {origin_[0] >> level, origin_[1] >> level, 0};
  image->format = format_;

  Address records = descriptor_.get(Descriptor::kPlanes);
  // The records in memory include the levels below the base. In the same example the index is 1 *
  // 6 + 3 = 9.
  uint64_t index = number / level_count_ * (base_level_ + level_count_) + level;
  if (storage_ != Storage::Nothing && cobj_format_is_yuv(format_)) {
    auto record = memory_.read<YuvPlaneRecord>(records + index * sizeof(YuvPlaneRecord), "texture plane");
    std::array<Surface, kMaxPlanes> planes{image->surface = surface_at(record.luma, 0, record.luma_row_stride)};
    for (unsigned plane = 1; plane < cobj_format_get_plane_count(format_); ++plane) {
      planes[plane] = surface_at(PlanePointer::from_bits(record.chroma[plane - 1]), plane, record.chroma_row_stride);
    }
    image->subsampled.emplace(format_, planes);
  } else if (storage_ != Storage::Nothing) {
    auto record = memory_.read<PlaneRecord>(records + index * sizeof(PlaneRecord), "texture plane");
    image->surface = surface_at(record.address, 0, record.row_stride);
    image->slice_stride = record.slice_stride;
    if (storage_ == Storage::Subsampled)
      image->subsampled.emplace(format_, std::array<Surface, kMaxPlanes>{image->surface});
    // The block size of ASTC is in the pointer, not in the format, so it has to be set before
    // block_size_of() is asked.
    if (cobj_format_is_astc(format_))
      image->format.set(cobj_pixel_format::kAstcBlock, record.address.get(PlanePointer::kAstcBlock));
    if (storage_ == Storage::Blocks) image->block = block_size_of(image->format);
  }
  // The vector holds pointers, so images already handed out stay in place when it grows. Reading a
  // number again replaces its image and ends references to the old one.
  if (number >= images_.size()) images_.resize(number + 1);
  return *(images_[number] = std::move(image));
}

Texel Texture::read_any(const TextureImage& image, const TexelPosition& position, ValueType type) {
  // No address, as in a texture without planes, reads as zero in every component.
  if (!image.surface.address) return Texel{};
  unsigned x = image.origin[0] + position[0], y = image.origin[1] + position[1];
  if (storage_ == Storage::Blocks) return as_texel(read_compressed(image, x, y, position[2]));
  if (storage_ == Storage::Subsampled) return image.subsampled->read(memory_, x, y, type);
  // A copy, because the address is moved to the slice while the image stays as it is.
  Surface slice = image.surface;
  slice.address += position[2] * image.slice_stride;
  return one_aspect(layout_.unpack(slice.readable(memory_, x, y), type), type);
}

Texel Texture::one_aspect(Texel components, ValueType type) const {
  // Component 0 is depth and component 1 stencil. A read as float clears the stencil, a read as
  // integer the depth.
  if (storage_ == Storage::DepthAndStencil) components[type == ValueType::Float ? 1 : 0] = 0;
  return components;
}

Color Texture::read_compressed(const TextureImage& image, unsigned x, unsigned y, unsigned z) {
  const BlockSize& size = image.block;
  // With blocks of 6 by 6, texel (13, 8) is in column 2 and row 1, at (1, 2) within the block,
  // which is entry 2 * 6 + 1 = 13.
  unsigned column = x / size.width, row = y / size.height, slice = z / size.depth;
  Address address = image.surface.address + slice * image.slice_stride + image.surface.element_offset(column, row);
  const uint8_t* source = memory_.translate(address, image.surface.element_size, Access::Read, "compressed block");

  blocks_.resize(kKeptBlocks);
  // Neighboring slices differ by one, and so do the logarithms of the widths of neighboring
  // levels: 64 gives 6 and 32 gives 5. Blending two of them thus uses both halves instead of
  // overwriting the same entries in turn.
  unsigned half = (slice + floor_log2(image.size[0])) % 2;
  DecodedBlock& block =
      blocks_[(half * kKeptBlockEdge + row % kKeptBlockEdge) * kKeptBlockEdge + column % kKeptBlockEdge];
  // The host pointer identifies the block. A new entry has no texels yet, so the size does not
  // match and it is decoded.
  if (block.source != source || block.texels.size() != size.texel_count()) {
    block.texels.resize(size.texel_count());
    decode_block(image.format, source, block.texels);
    block.source = source;
  }
  return block.texels[(z % size.depth * size.height + y % size.height) * size.width + x % size.width];
}

Texel Texture::decode_srgb(Texel components) const {
  Color color = as_color(components);
  for (unsigned i = 0; i < kChannelCount; ++i) {
    // Alpha is linear in sRGB formats and is not converted.
    if (i != to_underlying(alpha_component_)) color[i] = srgb_to_linear(color[i]);
  }
  return as_texel(color);
}

}  // namespace quor::sim
