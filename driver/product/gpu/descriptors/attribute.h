// Typed arrays: vertex attributes, varyings and images.
#pragma once

#include "gpu/descriptors/common.h"
#include "gpu/formats/pixel_format.h"

namespace quor::gpu {

// Formats that read no memory and drop stores.
inline constexpr uint32_t kZeroFormat = format_code(FormatIndex::Constant, ChannelOrder::AllZero);
inline constexpr uint32_t kOpaqueBlackFormat = format_code(FormatIndex::Constant, ChannelOrder::OpaqueBlack);

// Element e lies at the buffer's address + kOffset + e * its stride. One that ends beyond the buffer's size reads zero.
struct Attribute : BitWord<Attribute, uint64_t> {
  static constexpr BitField<uint16_t> kBuffer{0, 9};
  static constexpr BitField<bool> kOffsetEnable{9};  // Set for vertex attributes. The offset applies without it too.
  static constexpr BitField<uint32_t> kFormat{10, 22};
  static constexpr BitField<int32_t> kOffset{32, 32};

  static constexpr Attribute make(unsigned buffer, uint32_t format, int32_t offset) {
    return Attribute().set(kBuffer, buffer).set(kFormat, format).set(kOffset, offset);
  }
  static constexpr Attribute disabled() { return make(0, kZeroFormat, 0); }

  constexpr cobj_pixel_format format() const { return cobj_pixel_format::from_bits(get(kFormat)); }
  constexpr bool is_disabled() const { return format().index() == FormatIndex::Constant; }
};
static_assert(sizeof(Attribute) == 8);

// How the element follows from n = vertex + instance * the draw's instance stride.
enum class AttributeBufferType : uint8_t {
  None = 0,
  Linear = 1,        // n
  ShiftDivisor = 2,  // n >> kShift
  Modulus = 3,       // n % the count of kModulus
  MagicDivisor = 4,  // (n + kRoundUp) * (2^31 + kMultiplier) >> (32 + kShift); takes two slots, the first even.
  LinearImage = 5,   // Images take two slots, and are addressed by coordinates.
  TiledImage = 6,
  Continuation = 32,  // The second of two slots.
};

struct AttributeBuffer : BitRecord<AttributeBuffer, 16> {
  static constexpr BitField<AttributeBufferType> kType{0, 6};
  static constexpr BitField<uint64_t> kAddressHigh{6, 50};
  static constexpr BitField<uint8_t> kShift{56, 5};
  static constexpr BitField<bool> kRoundUp{61};
  static constexpr BitField<uint8_t> kModulus{56, 8};           // A PaddedCount.
  static constexpr BitField<uint32_t> kStride{at_word(2), 32};  // Of an image, the bytes of a texel.
  static constexpr BitField<uint32_t> kSize{at_word(3), 32};

  // In the continuation of a MagicDivisor.
  static constexpr BitField<uint32_t> kMultiplier{at_word(1), 32};
  static constexpr BitField<uint32_t> kDivisor{at_word(3), 32};  // In instances.

  // In the continuation of an image.
  static constexpr BitField<uint16_t> kWidthMinus1{at_byte(2), 16};
  static constexpr BitField<uint16_t> kHeightMinus1{at_byte(4), 16};
  static constexpr BitField<uint16_t> kDepthMinus1{at_byte(6), 16};
  static constexpr BitField<int32_t> kRowStride{at_word(2), 32};  // When tiled, of a row of tiles.
  static constexpr BitField<int32_t> kSliceStride{at_word(3), 32};

  static constexpr uint64_t kAlignment = 64;

  // The address loses its low six bits: they belong in the attributes' offsets.
  static constexpr AttributeBuffer make(AttributeBufferType type, Address address, uint32_t stride, uint32_t size) {
    return AttributeBuffer().set(kType, type).set_address(address).set(kStride, stride).set(kSize, size);
  }
  static constexpr AttributeBuffer continuation() {
    return AttributeBuffer().set(kType, AttributeBufferType::Continuation);
  }

  constexpr Address address() const { return get(kAddressHigh) * kAlignment; }
  constexpr AttributeBuffer& set_address(Address address) { return set(kAddressHigh, address / kAlignment); }
};

// The coordinates of a texel as the image instructions pass them: halves of one word. A linear buffer takes the word
// whole as the number of its element.
struct TexelCoordinate : BitWord<TexelCoordinate> {
  static constexpr BitField<uint16_t> kX{0, 16};
  static constexpr BitField<uint16_t> kY{16, 16};
};

// The two slots of an image.
struct ImageBuffer {
  AttributeBuffer buffer;
  AttributeBuffer shape = AttributeBuffer::continuation();
};
static_assert(sizeof(ImageBuffer) == 32);

// The fields that make a MagicDivisor divide by a number that is not a power of two.
struct MagicDivision {
  uint8_t shift;
  bool round_up;
  uint32_t multiplier;

  static constexpr uint64_t kImpliedBit = uint64_t{1} << 31;

  static constexpr MagicDivision by(uint32_t divisor) {
    uint8_t shift = floor_log2(divisor);
    uint64_t scaled = (uint64_t{1} << (32 + shift)) + divisor / 2;
    return {shift, divisor / 2 < scaled % divisor, static_cast<uint32_t>(scaled / divisor - kImpliedBit)};
  }
  constexpr uint32_t divide(uint32_t number) const {
    return (uint64_t{number} + round_up) * (multiplier | kImpliedBit) >> (32 + shift);
  }
};

}  // namespace quor::gpu
