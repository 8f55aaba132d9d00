/*
 * Converts single pixels between stored bytes and four-component texels. Format rows are turned
 * once into bit positions, and both lookups hand out references into static tables, so a codec may
 * keep a pointer to its layout. Unpacking and packing try the shapes that have a short way first,
 * and otherwise go through the components field by field. Encoding runs the steps of decoding
 * backwards: sRGB first, then channels to components, then packing.
 */
#include "simulator/graphics/formats/pixel_codec.h"

#include <cstring>

#include "gpu/formats/format_table.h"

namespace quor::sim {
namespace {

using namespace gpu;
using Component = PixelLayout::Component;

constexpr unsigned kByteValues = 256;
constexpr unsigned kWordBits = 32, kHalfBits = 16;
constexpr unsigned kSharedExponentBits = 5;

// Vertex attributes may be normalised 32-bit integers, which no surface holds.
cobj_format_descriptor row_of(FormatIndex index) {
  // These rows borrow the Uint32 row with the same number of components for its widths, and
  // replace the kinds in a copy. Other indices go straight to the format table.
  constexpr std::pair<VectorType, ChannelKind> kWideVectors[] = {{VectorType::Snorm32, ChannelKind::Snorm},
                                                                 {VectorType::Unorm32, ChannelKind::Unorm}};
  for (auto [type, kind] : kWideVectors) {
    for (unsigned count = 1; count <= kChannelCount; ++count) {
      if (vector_format(type, count) != index) continue;
      cobj_format_descriptor row =
          cobj_format_get_descriptor(cobj_pixel_format::make(vector_format(VectorType::Uint32, count)));
      for (unsigned i = 0; i < count; ++i) row.components[i].kind = kind;
      return row;
    }
  }
  return cobj_format_get_descriptor(cobj_pixel_format::make(index));
}

// The number that stands for one.
double unit_of(const Component& component) {
  if (component.kind == ChannelKind::Snorm) return low_mask(component.width - 1);
  if (component.kind == ChannelKind::Fixed) return uint64_t{1} << component.extra_bits;
  // Extra bits lie below the number as a fraction: a width of 10 with 2 extra bits gives 1023 - 3
  // = 1020, which is 255 << 2.
  return low_mask(component.width) - low_mask(component.extra_bits);
}

bool is_signed(ChannelKind kind) {
  return kind == ChannelKind::Sint || kind == ChannelKind::Snorm || kind == ChannelKind::Fixed;
}

float to_float(uint32_t bits, const Component& component) {
  // A double holds every 32-bit integer exactly, which a float does not.
  double number = is_signed(component.kind) ? sign_extend(bits, component.width) : int64_t{bits};
  switch (component.kind) {
    case ChannelKind::Uint:
    case ChannelKind::Sint: return number;
    // The lowest code lies a step beyond -1: with 8 bits, -128 / 127 has to be clamped.
    case ChannelKind::Snorm: return std::max(number / unit_of(component), -1.0);
    case ChannelKind::Float:
      if (component.width == kWordBits) return std::bit_cast<float>(bits);
      if (component.width == kHalfBits) return half_to_float(bits);
      return widen_magnitude(bits, component.width - kSmallExponentBits);
    default: return number / unit_of(component);
  }
}

uint32_t to_float_bits(float value, unsigned width) {
  if (width == kWordBits) return std::bit_cast<uint32_t>(value);
  if (width == kHalfBits) return float_to_half(value);
  // The narrow floats have no sign bit, so negative numbers become 0, -infinity included. A NaN
  // fails this test and goes on.
  if (value <= 0) return 0;
  unsigned fraction_bits = width - kSmallExponentBits;
  uint32_t bits = narrow_magnitude(std::fabs(value), fraction_bits);
  // A finite number too large for the format becomes the largest finite one instead of infinity.
  return std::isfinite(value) ? std::min(bits, small_infinity(fraction_bits) - 1) : bits;
}

int64_t fitted(int64_t value, const Component& component) {
  // With 8 bits the range is -128 to 127 for signed kinds and 0 to 255 for the others.
  int64_t largest = low_mask(component.width - is_signed(component.kind));
  return std::clamp<int64_t>(value, is_signed(component.kind) ? -largest - 1 : 0, largest);
}

// The cast cuts toward zero, so halves move away from it: 2.5 gives 3 and -2.5 gives -3.
int64_t rounded(double value) { return static_cast<int64_t>(value + (value < 0 ? -0.5 : 0.5)); }

uint32_t from_float(float value, const Component& component) {
  if (component.kind == ChannelKind::Float) return to_float_bits(value, component.width);
  constexpr double kBeyondAnyWord = 0x1p32;
  // Infinities and huge numbers must be cut down before the casts to int64_t, which are undefined
  // out of range. The limit lies beyond every 32-bit integer, so `fitted` still saturates
  // correctly.
  double number = std::isnan(value) ? 0 : std::clamp<double>(value, -kBeyondAnyWord, kBeyondAnyWord);
  switch (component.kind) {
    case ChannelKind::Uint:
    // Integers drop the fraction, so 3.9 gives 3; the other kinds round.
    case ChannelKind::Sint: return fitted(static_cast<int64_t>(number), component);
    case ChannelKind::Fixed: return fitted(rounded(number * unit_of(component)), component);
    case ChannelKind::Snorm: return rounded(std::clamp(number, -1.0, 1.0) * unit_of(component));
    // Rounds to the bits above the extra ones and leaves those zero. With a width of 10 and 2
    // extra bits, 0.5 gives 128 << 2 = 512, where the default case gives 510.
    case ChannelKind::TileUndithered:
      return rounded(std::clamp(number, 0.0, 1.0) * low_mask(component.width - component.extra_bits))
             << component.extra_bits;
    default: return rounded(std::clamp(number, 0.0, 1.0) * unit_of(component));
  }
}

// Without `saturate` it is the mask in pack_any that cuts the value: in 8 unsigned bits 300
// becomes 44, and 255 with `saturate`. Signed kinds take the value as a signed 32-bit integer.
uint32_t from_integer(uint32_t value, const Component& component, bool saturate) {
  if (!saturate) return value;
  return fitted(is_signed(component.kind) ? int64_t{static_cast<int32_t>(value)} : int64_t{value}, component);
}

// The word with its exponent in the low bits has its mantissas in the opposite order too.
uint32_t move_exponent(uint32_t word, bool to_high) {
  constexpr unsigned kMantissaBits = 9;
  if (to_high) word = std::rotr(word, kSharedExponentBits);
  // Swaps the outer two mantissas by flipping the bits in which they differ; the middle one stays.
  // This works only while the exponent is in the top bits, so one direction rotates before the
  // swap and the other after it.
  uint32_t difference = extract_bits(word ^ word >> 2 * kMantissaBits, 0, kMantissaBits);
  word ^= difference | difference << 2 * kMantissaBits;
  return to_high ? word : std::rotl(word, kSharedExponentBits);
}

}  // namespace

const ChannelSelection& selection_of(ChannelOrder order) {
  static const auto kSelections = [] {
    constexpr ChannelSelection kUnknown{Channel::Zero, Channel::Zero, Channel::Zero, Channel::Zero};
    std::array<ChannelSelection, kByteValues> table;
    for (unsigned code = 0; code < table.size(); ++code) {
      table[code] = cobj_format_get_selection(cobj_pixel_format::make(FormatIndex::Rgba8Unorm, ChannelOrder(code)));
      // An unknown code comes back as four zeros, which is also the right answer for AllZero, so
      // that order is exempt from the replacement.
      if (table[code] == kUnknown && ChannelOrder(code) != ChannelOrder::AllZero) table[code] = kIdentitySelection;
    }
    table[to_underlying(ChannelOrder::OpaqueBlack)] = {Channel::Zero, Channel::Zero, Channel::Zero, Channel::One};
    return table;
  }();
  return kSelections[to_underlying(order)];
}

const PixelLayout& PixelLayout::of(FormatIndex index) {
  // The first call describes all 256 rows, and later ones just look them up.
  static const auto kLayouts = [] {
    std::array<PixelLayout, kByteValues> table;
    for (unsigned row = 0; row < table.size(); ++row) table[row] = describe(FormatIndex(row));
    return table;
  }();
  return kLayouts[to_underlying(index)];
}

PixelLayout PixelLayout::describe(FormatIndex index) {
  cobj_format_descriptor row = row_of(index);
  PixelLayout layout;
  bool reversed = row.flags.has(FormatFlag::Reversed);
  unsigned first_bit = 0;
  for (unsigned stored = 0; stored < row.component_count; ++stored) {
    const FormatComponent& component = row.components[stored];
    // Bits are counted up from the first stored component in either case. A reversed row only
    // changes the numbering: of four components, the first stored becomes number 3.
    layout.components_[reversed ? row.component_count - 1 - stored : stored] = {
        component.kind, uint8_t(first_bit), uint8_t(component.width()), component.extra_bits};
    first_bit += component.width();
  }
  layout.count_ = row.component_count;
  bool stands_alone = row.plane_count == 1 && row.planes[0].block_width == 1 && row.chroma_shift == PixelPair{};
  // The size stays 0, but the components are already filled in, because PixelCodec looks at the
  // kind of the first one for these formats too.
  if (!stands_alone || row.flags.has_any(FormatFlag::BlockCompressed | FormatFlag::Yuv)) return layout;
  layout.size_ = row.planes[0].bits / 8;

  if (index == vector_format(VectorType::Unorm8, layout.count_)) layout.shape_ = Shape::FewerBytes;
  // Has to follow the test for FewerBytes, whose short way reads at most three bytes and sets the
  // last component to one.
  if (index == FormatIndex::Rgba8Unorm || index == FormatIndex::TileRgba8) layout.shape_ = Shape::FourBytes;
  if (index == vector_format(VectorType::Float32, layout.count_)) layout.shape_ = Shape::Floats;
  if (index == vector_format(VectorType::Float16, layout.count_)) layout.shape_ = Shape::Halves;
  if (row.flags.has(FormatFlag::SharedExponent))
    layout.shape_ = reversed ? Shape::SharedExponentLow : Shape::SharedExponentHigh;
  return layout;
}

Texel PixelLayout::unpack_any(const uint8_t* pixel, ValueType type) const {
  Texel result{0, 0, 0, one_of(type)};
  if (shape_ == Shape::Floats) {
    for (unsigned i = 0; i < count_; ++i) result[i] = load_unaligned<uint32_t>(pixel + i * sizeof(float));
    return result;
  }
  if (shape_ == Shape::FewerBytes && type == ValueType::Float) {
    // The last component is 255 before the division and so becomes one.
    return as_texel(Color{float(pixel[0]), count_ > 1 ? pixel[1] : 0.0f, count_ > 2 ? pixel[2] : 0.0f, kByteSteps} /
                    kByteSteps);
  }
  if (shape_ == Shape::Halves && type == ValueType::Float) {
    for (unsigned i = 0; i < count_; ++i) {
      result[i] = std::bit_cast<uint32_t>(half_to_float(load_unaligned<uint16_t>(pixel + i * sizeof(uint16_t))));
    }
    return result;
  }
  if (shape_ == Shape::SharedExponentHigh || shape_ == Shape::SharedExponentLow) {
    auto word = load_unaligned<uint32_t>(pixel);
    return as_texel(unpack_shared_exponent(shape_ == Shape::SharedExponentLow ? move_exponent(word, true) : word));
  }

  // The padding lets an eight-byte window start at any byte of a 16-byte pixel without reading
  // memory past the pixel. A field starts at most 7 bits into its window, so 32 bits fit.
  uint8_t padded[kMaxPixelBytes + sizeof(uint64_t)] = {};
  std::memcpy(padded, pixel, size_);
  for (unsigned i = 0; i < count_; ++i) {
    const Component& component = components_[i];
    if (component.kind == ChannelKind::Zero) continue;
    auto window = load_unaligned<uint64_t>(padded + component.first_bit / 8);
    uint32_t bits = extract_bits(window, component.first_bit % 8, component.width);
    if (type == ValueType::Float)
      result[i] = std::bit_cast<uint32_t>(to_float(bits, component));
    else
      result[i] = is_signed(component.kind) ? sign_extend(bits, component.width) : bits;
  }
  return result;
}

void PixelLayout::pack_any(Texel components, ValueType type, uint8_t* pixel, bool saturate) const {
  if (shape_ == Shape::Floats) {
    for (unsigned i = 0; i < count_; ++i) store_unaligned<uint32_t>(pixel + i * sizeof(float), +components[i]);
    return;
  }
  if (shape_ == Shape::SharedExponentHigh || shape_ == Shape::SharedExponentLow) {
    uint32_t word = pack_shared_exponent(as_color(components));
    return store_unaligned(pixel, shape_ == Shape::SharedExponentLow ? move_exponent(word, false) : word);
  }

  unsigned __int128 packed = 0;
  for (unsigned i = 0; i < count_; ++i) {
    const Component& component = components_[i];
    if (component.kind == ChannelKind::Zero) continue;
    uint32_t bits = type == ValueType::Float ? from_float(as_color(components)[i], component)
                                             : from_integer(components[i], component, saturate);
    // The mask drops the upper sign bits of negative numbers, which would spill into the
    // components above.
    packed |= static_cast<unsigned __int128>(bits & low_mask(component.width)) << component.first_bit;
  }
  // Relies on little-endian order, in which the low bytes of the word are the pixel.
  std::memcpy(pixel, &packed, size_);
}

void PixelCodec::encode(Texel channels, ValueType type, uint8_t* pixel, bool saturate) const {
  if (srgb_ && type == ValueType::Float) channels = as_texel(linear_to_srgb(as_color(channels)));
  Texel components = channels;
  if (selection_ != kIdentitySelection) {
    components = Texel{} + one_of(type);
    // Runs backwards so that the first of several channels that select the same component wins: if
    // red, green and blue all read component 0, red is stored. Channels that select a constant
    // have nowhere to go and are passed over.
    for (unsigned channel = kChannelCount; channel-- > 0;) {
      if (selection_[channel] <= Channel::Alpha) components[to_underlying(selection_[channel])] = channels[channel];
    }
  }
  layout_->pack(components, type, pixel, saturate);
}

}  // namespace quor::sim
