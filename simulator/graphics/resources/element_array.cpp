/*
 * Turns an attribute descriptor and its buffer into checked element addresses and decoded values.
 * The constructor reads the descriptors, including a second buffer record for the types that need
 * one. Both address methods compute a byte offset and finish in bounded, which adds the
 * attribute's own offset and returns nothing if the element does not fit. load accepts that empty
 * result and decodes zero bytes, so callers can pass it on unchecked.
 */
#include "simulator/graphics/resources/element_array.h"

#include "simulator/graphics/formats/surface.h"
#include "simulator/memory/shared_access.h"

namespace quor::sim {
namespace {

using namespace gpu;
using Buffer = AttributeBuffer;
using Type = AttributeBufferType;

constexpr BitField<uint16_t> kImageX{0, 16}, kImageY{16, 16};

bool is_image(Type type) { return type == Type::LinearImage || type == Type::TiledImage; }

}  // namespace

PixelCodec attribute_codec(uint32_t format_code) {
  auto format = cobj_pixel_format::from_bits(format_code);
  if (format.index() == FormatIndex::Position) return PixelCodec(cobj_pixel_format::make(FormatIndex::Rgba32Float));
  // Returns ahead of the size check, since a size of 0 is no fault for this format.
  if (format.index() == FormatIndex::Constant)
    return PixelCodec(format.with(cobj_pixel_format::kIndex, FormatIndex::None));
  PixelCodec codec(format);
  if (codec.size() == 0)
    raise_fault(EventCode::DataInvalidFault, "0x%x is not the format of an attribute", format_code);
  return codec;
}

ElementArray::ElementArray(GpuMemory& memory, const DrawDescriptor& draw, Table table, uint32_t index)
    : instance_stride_(draw.instance_stride().count()) {
  bool is_varying = table == Table::Varyings;
  Address attributes = draw.get(is_varying ? DrawDescriptor::kVaryings : DrawDescriptor::kAttributes);
  attribute_ = memory.read<Attribute>(attributes + uint64_t{index} * sizeof(Attribute), "attribute descriptor");
  codec_ = attribute_codec(format_code());
  // The codec is already set here, so load still works for a disabled attribute.
  if (attribute_.is_disabled()) return;

  Address buffers = draw.get(is_varying ? DrawDescriptor::kVaryingBuffers : DrawDescriptor::kAttributeBuffers);
  Address slot = buffers + attribute_.get(Attribute::kBuffer) * sizeof(Buffer);
  buffer_ = memory.read<Buffer>(slot, "attribute buffer descriptor");
  Type type = buffer_.get(Buffer::kType);
  // Relies on TiledImage being the last of the known types.
  if (type > Type::TiledImage) {
    raise_fault(EventCode::DataInvalidFault, "attribute %u has a buffer of the unknown type %u", index,
                to_underlying(type));
  }
  // These types take up two slots: the second holds the multiplier, or the extent and strides of
  // an image.
  if (type == Type::MagicDivisor || is_image(type))
    continuation_ = memory.read<Buffer>(slot + sizeof(Buffer), "attribute buffer descriptor");
  // Varyings keep a first element of 0.
  if (!is_varying) first_element_ = draw.get(DrawDescriptor::kFirstVertex);
}

// With a shift of 2, index 13 becomes element 3; with a modulus of 4 it becomes element 1.
int64_t ElementArray::element_number(uint32_t linear_index) const {
  switch (buffer_.get(Buffer::kType)) {
    case Type::ShiftDivisor: return linear_index >> buffer_.get(Buffer::kShift);
    case Type::Modulus: return linear_index % PaddedCount::from_bits(buffer_.get(Buffer::kModulus)).count();
    case Type::MagicDivisor:
      return MagicDivision{buffer_.get(Buffer::kShift), buffer_.get(Buffer::kRoundUp),
                           continuation_.get(Buffer::kMultiplier)}
          .divide(linear_index);
    default: return linear_index;
  }
}

std::optional<Address> ElementArray::bounded(int64_t offset) const {
  offset += attribute_.get(Attribute::kOffset);
  // The whole element must fit: in a buffer of 64 bytes, a 16-byte element may start at 48 but not
  // at 49. The sign is tested first, so the sum is never that of a negative offset.
  if (buffer_.get(Buffer::kType) == Type::None || offset < 0 || offset + codec_.size() > buffer_.get(Buffer::kSize))
    return std::nullopt;
  return buffer_.address() + offset;
}

std::optional<Address> ElementArray::element_address(uint32_t vertex, uint32_t instance) const {
  // The first element is added after the division. It may be negative: element 2 with a first
  // element of -5 and a stride of 16 wraps around in unsigned arithmetic and comes back as -48 in
  // the cast.
  uint64_t element = element_number(vertex + instance * instance_stride_) + first_element_;
  return bounded(static_cast<int64_t>(element * buffer_.get(Buffer::kStride)));
}

std::optional<Address> ElementArray::texel_address(uint32_t xy, uint32_t z) const {
  Type type = buffer_.get(Buffer::kType);
  // For a plain buffer all of xy is one index, and z is ignored.
  if (!is_image(type)) return bounded(int64_t{xy} * buffer_.get(Buffer::kStride));

  uint32_t x = kImageX.decode(xy), y = kImageY.decode(xy);
  // Fields hold the extent minus one, so a width of 64 admits x up to 63. The check in bounded
  // would not do, as an x beyond the row can still fall inside the buffer, on another row's
  // texels.
  if (x > continuation_.get(Buffer::kWidthMinus1) || y > continuation_.get(Buffer::kHeightMinus1)) return std::nullopt;
  if (z > continuation_.get(Buffer::kDepthMinus1)) return std::nullopt;
  Surface slice;
  slice.row_stride = continuation_.get(Buffer::kRowStride);
  slice.element_size = buffer_.get(Buffer::kStride);
  slice.tile_log2 = type == Type::TiledImage ? Surface::kPixelTileLog2 : 0;
  // The 64-bit product keeps a far slice from wrapping back into the buffer.
  return bounded(int64_t{z} * continuation_.get(Buffer::kSliceStride) + slice.element_offset(x, y));
}

Texel ElementArray::load(GpuMemory& memory, std::optional<Address> address, ValueType type) const {
  // Images that shaders store to are read here too, while other warps may store.
  std::array<uint8_t, kMaxPixelBytes> element{};
  if (address)
    load_shared(element.data(), memory.translate(*address, codec_.size(), Access::Read, "attribute"), codec_.size());
  return codec_.decode(element.data(), type);
}

}  // namespace quor::sim
