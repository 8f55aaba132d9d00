/*
 * Blends a fragment's colour into the samples of a tile and encodes the result. The constructor
 * turns the target and the blend descriptor into a codec and a few flags, so that a write need not
 * look at the descriptor again. A write decodes what a sample holds only if the blend functions or
 * the write mask depend on it; otherwise it encodes the source once and copies the bytes. Integers
 * are never blended, but the write mask still holds for them.
 */
#include "simulator/graphics/fragment/blending.h"

namespace quor::sim {
namespace {

using namespace gpu;

// A target's tile row names the plain format, and only the conversion word tells whether it is
// dithered.
constexpr std::pair<FormatIndex, FormatIndex> kDitheredRows[] = {
    {FormatIndex::TileRgb5A1, FormatIndex::TileRgb5A1Dithered},
    {FormatIndex::TileRgb565, FormatIndex::TileRgb565Dithered},
    {FormatIndex::TileRgba4, FormatIndex::TileRgba4Dithered},
    {FormatIndex::TileRgb8A2, FormatIndex::TileRgb8A2Dithered}};

Color splat(float value) { return Color{value, value, value, value}; }

Color first_operand(BlendFunction::A which, Color source, Color destination) {
  // Any other choice is zero, which leaves the product of B and C alone.
  return which == BlendFunction::A::Source ? source : which == BlendFunction::A::Destination ? destination : Color{};
}

Color second_operand(BlendFunction::B which, Color source, Color destination) {
  using enum BlendFunction::B;
  if (which == SourceMinusDestination) return source - destination;
  if (which == SourcePlusDestination) return source + destination;
  return which == Source ? source : destination;
}

Color factor(BlendFunction::C which, Color source, Color destination, float constant) {
  using enum BlendFunction::C;
  switch (which) {
    case Source: return source;
    case Destination: return destination;
    case TwiceSource: return source + source;
    case SourceAlpha: return splat(source[kAlphaChannel]);
    case DestinationAlpha: return splat(destination[kAlphaChannel]);
    case Constant: return splat(constant);
    // Zero, which kInvertC turns into a factor of one.
    default: return Color{};
  }
}

Color evaluate(BlendFunction function, Color source, Color destination, float constant) {
  // The source passes through with no arithmetic, so its bits stay exact.
  if (function == BlendFunction::replace()) return source;
  Color a = first_operand(function.get(BlendFunction::kA), source, destination);
  Color b = second_operand(function.get(BlendFunction::kB), source, destination);
  Color c = factor(function.get(BlendFunction::kC), source, destination, constant);
  // The result is A + B * C. Ordinary alpha blending has A = destination, B = source - destination
  // and C = source alpha: a source of 1 over 0.5 with alpha 0.25 gives 0.5 + 0.5 * 0.25 = 0.625.
  return (function.get(BlendFunction::kNegateA) ? -a : a) +
         (function.get(BlendFunction::kNegateB) ? -b : b) * (function.get(BlendFunction::kInvertC) ? 1 - c : c);
}

// The bits below the channel's width are a fraction of its last step: they are kept, so that the blended result
// rounds as it would with the exact constant.
float constant_of(const BlendDescriptor& blend) {
  unsigned bits = blend_constant_bits(blend.conversion().get(TileConversion::kIndex));
  // Without a width for the format, the whole field counts as the channel.
  if (bits == 0) bits = BlendDescriptor::kConstant.width;
  unsigned fraction_bits = BlendDescriptor::kConstant.width - bits;
  // The divisor is the channel's largest value, moved to the top of the field, so that this value
  // means 1.0. If 8 bits of a 16-bit field belonged to the channel, 0x8000 / 0xFF00 would give 128
  // / 255.
  return float(blend.get(BlendDescriptor::kConstant)) / float(low_mask(bits) << fraction_bits);
}

TileConversion conversion_of(const BlendDescriptor& blend) {
  // The descriptor has its sRGB bit outside the conversion word; it is merged here, so that
  // tile_codec() finds it in one place.
  return blend.get(BlendDescriptor::kSrgb) ? blend.conversion().with(TileConversion::kSrgb, true) : blend.conversion();
}

}  // namespace

PixelCodec tile_codec(const ColorTarget& target, TileConversion conversion, ValueType type) {
  // The driver sets the bit when it overwrites packed floats, which have no sRGB form.
  if (conversion.get(TileConversion::kIndex) == FormatIndex::R11G11B10Float)
    conversion.set(TileConversion::kSrgb, false);
  // Integers go by the conversion word even if the target has a tile row.
  if (target.tile_row == FormatIndex::None || type == ValueType::Integer) return PixelCodec(conversion.format());
  FormatIndex row = target.tile_row;
  for (auto [plain, dithered] : kDitheredRows) {
    // Dithering is taken over only if both words name the same pair. A dithered format of another
    // pair leaves the row plain.
    if (row == plain && conversion.get(TileConversion::kIndex) == dithered) row = dithered;
  }
  return PixelCodec(row, target.channels, conversion.get(TileConversion::kSrgb));
}

// Leaves reads_destination_ false, so that write() never gets to combine() and the blend functions
// are not used.
Blender::Blender(const ColorTarget& target, TileConversion conversion, ValueType type)
    : codec_(tile_codec(target, conversion, type)),
      type_(type),
      saturates_integers_(!conversion.get(TileConversion::kRaw)) {}

Blender::Blender(const ColorTarget& target, const BlendDescriptor& blend, ValueType type)
    : Blender(target, conversion_of(blend), type) {
  // Other modes stay as the delegated constructor left them: all channels are written and nothing
  // is read.
  if (blend.get(BlendDescriptor::kMode) != BlendMode::FixedFunction) return;
  write_mask_ = blend.get(BlendDescriptor::kWriteMask);
  color_function_ = alpha_function_ = BlendFunction::replace();
  // For integers both functions remain a replacement, and constant_ and clamps_source_ keep their
  // defaults.
  if (type == ValueType::Float) {
    color_function_ = BlendFunction::from_bits(blend.get(BlendDescriptor::kColorFunction));
    alpha_function_ = BlendFunction::from_bits(blend.get(BlendDescriptor::kAlphaFunction));
    // Targets with a tile row take the source clamped to 0..1 before it is blended. Others blend
    // it as it is.
    clamps_source_ = target.tile_row != FormatIndex::None;
    constant_ = constant_of(blend);
  }
  // A partial mask also needs the old value, because the codec encodes whole pixels.
  reads_destination_ = write_mask_ != BlendDescriptor::kAllChannels || color_function_ != BlendFunction::replace() ||
                       alpha_function_ != BlendFunction::replace();
}

Texel Blender::combine(Texel source_bits, Texel destination_bits) const {
  Color source = clamps_source_ ? saturate(as_color(source_bits)) : as_color(source_bits);
  Color result = evaluate(color_function_, source, as_color(destination_bits), constant_);
  // Alpha is evaluated apart only if its function differs, and then just that channel is taken
  // over.
  if (alpha_function_ != color_function_) {
    result[kAlphaChannel] = evaluate(alpha_function_, source, as_color(destination_bits), constant_)[kAlphaChannel];
  }
  constexpr Texel kMaskBits{1, 2, 4, 8};
  // Each lane tests its own bit of the mask: a mask of 5 takes channels 0 and 2 from the result
  // and keeps 1 and 3 of the destination. The choice is between raw bits, so it suits integers as
  // well.
  return (kMaskBits & uint32_t{write_mask_}) != 0 ? as_texel(result) : destination_bits;
}

void Blender::write(Texel source, TileBuffer::Bytes* samples, Coverage coverage) const {
  // The first sample encoded in this call. If the destination is not read, all covered samples get
  // the same bytes, and the others copy them.
  const TileBuffer::Bytes* written = nullptr;
  for (unsigned sample : set_bits(coverage)) {
    uint8_t* held = samples[sample].data();
    // Each sample may hold another colour, so blending is done sample by sample.
    if (reads_destination_)
      codec_.encode(combine(source, codec_.decode(held, type_)), type_, held, saturates_integers_);
    else if (written)
      samples[sample] = *written;
    else
      codec_.encode(source, type_, held, saturates_integers_);
    written = &samples[sample];
  }
}

}  // namespace quor::sim
