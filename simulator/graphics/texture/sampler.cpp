/*
 * Turns the coordinates of a lookup into a filtered texel. Control goes from sample(), which
 * applies bias and limits and spreads the taps, through filter_levels() and filter_level(), which
 * choose and blend mipmap levels and texels, down to texel(), which wraps a position and reads it.
 * Conversion from sRGB and depth comparison happen per texel, before any blending, while channels
 * are selected after it. gather() enters at texel() for four neighbors of the base level. A
 * footprint is worked out beforehand, from gradients or from a packed descriptor.
 */
#include "simulator/graphics/texture/sampler.h"

#include "simulator/graphics/formats/compare.h"
#include "simulator/graphics/texture/cube_map.h"

namespace quor::sim {
namespace {

using namespace gpu;
using Descriptor = SamplerDescriptor;

// Keeps a level of detail within a signed 16-bit field once it is multiplied by kLodOne.
constexpr float kLargestLod = float(INT16_MAX) / kLodOne;
// Leaves room in an int for adding the texel offset and the second texel of a span.
constexpr float kFarthestTexel = 0x1p30f;
constexpr unsigned kFloatBits = 32, kHalfBits = 16;

// The result is never negative, unlike that of %. For size 8, -1 & 7 is 7; for size 6, -1 % 6 is
// -1 and becomes 5.
int modulo(int index, int size) {
  return std::has_single_bit(unsigned(size)) ? index & (size - 1) : index % size + (index % size < 0 ? size : 0);
}

// Reflects at the edge between -1 and 0, so that -1 becomes 0 and -3 becomes 2.
int mirror(int index) { return index >= 0 ? index : -(1 + index); }

// Of a float component narrower than a word. Halves have a sign; the floats of 10 and 11 bits and the mantissas of a
// shared exponent have none, and the latter have no hidden bit either.
float fit_small_float(float value, unsigned width, bool shares_exponent) {
  bool is_signed = width == kHalfBits;
  unsigned fraction_bits = width - kSmallExponentBits - is_signed;
  // The bit pattern just below infinity is that of the largest finite number. A shared exponent
  // has its own limit, and the fraction bits computed above do not matter for it.
  float largest =
      shares_exponent ? kLargestSharedValue : widen_magnitude(small_infinity(fraction_bits) - 1, fraction_bits);
  return clamp_number(value, is_signed ? -largest : 0.0f, largest);
}

// The nearest value that a component can hold.
uint32_t fit_border(uint32_t bits, const PixelLayout::Component& component, bool shares_exponent) {
  float value = std::bit_cast<float>(bits);
  int64_t largest = low_mask(component.width);
  switch (component.kind) {
    case ChannelKind::Unorm: return std::bit_cast<uint32_t>(clamp_number(value, 0.0f, 1.0f));
    case ChannelKind::Snorm: return std::bit_cast<uint32_t>(clamp_number(value, -1.0f, 1.0f));
    case ChannelKind::Float:
      if (component.width >= kFloatBits) return bits;
      return std::bit_cast<uint32_t>(fit_small_float(value, component.width, shares_exponent));
    case ChannelKind::Uint: return std::min<int64_t>(bits, largest);
    // For 8 bits largest is 255, which gives the range from -128 to 127. The 64-bit type keeps
    // this correct for 32 bits too.
    case ChannelKind::Sint: return std::clamp<int64_t>(static_cast<int32_t>(bits), -largest / 2 - 1, largest / 2);
    default: return bits;
  }
}

}  // namespace

Footprint Footprint::from(GradientDescriptor descriptor) {
  return {float(descriptor.get(GradientDescriptor::kLod)) / kLodOne,
          descriptor.get(GradientDescriptor::kTapsMinus1) + 1u,
          {half_to_float(descriptor.get(GradientDescriptor::kStepS)),
           half_to_float(descriptor.get(GradientDescriptor::kStepT))}};
}

GradientDescriptor Footprint::descriptor() const {
  GradientDescriptor result;
  // Rounds to the nearest step of the field. The taps must be at least 1 and fit their field,
  // which footprint() ensures with its limit.
  result.set(GradientDescriptor::kLod, floor_to_int(lod * kLodOne + 0.5f))
      .set(GradientDescriptor::kTapsMinus1, taps - 1);
  return result.set(GradientDescriptor::kStepS, float_to_half(long_axis[0]))
      .set(GradientDescriptor::kStepT, float_to_half(long_axis[1]));
}

// Texture and descriptor are held by reference and must outlive the sampler.
Sampler::Sampler(Texture& texture, const Descriptor& descriptor, const TextureOperands& operands, ValueType type,
                 bool compares)
    : texture_(texture),
      descriptor_(descriptor),
      dimensions_(operands.dimensions()),
      type_(type),
      compares_(compares),
      crosses_faces_(operands.is_cube() && descriptor.get(Descriptor::kSeamlessCubeMap)),
      decodes_srgb_(type == ValueType::Float && texture.is_srgb() && !descriptor.get(Descriptor::kSkipSrgbDecode)),
      wraps_{descriptor.get(Descriptor::kWrapS), descriptor.get(Descriptor::kWrapT),
             descriptor.get(Descriptor::kWrapR)} {
  // Texels beyond an edge are to come from the next face, so no wrap mode may act first. Repeat in
  // particular would bring the index back onto the same face in span().
  if (crosses_faces_) wraps_.fill(WrapMode::ClampToEdge);
}

Footprint Sampler::footprint(const Gradients& gradients) const {
  // Coordinates that are not normalized already count texels, so their steps are not scaled.
  TexelPosition size = descriptor_.get(Descriptor::kNormalizedCoordinates) ? texture_.size(0) : TexelPosition{1, 1, 1};
  auto squared_length = [&](const Coordinates& step) {
    float s = step[0] * size[0], t = step[1] * size[1], r = step[2] * size[2];
    return s * s + t * t + r * r;
  };
  float along_x = squared_length(gradients.along_x), along_y = squared_length(gradients.along_y);
  float longer = std::max(along_x, along_y);

  Footprint result;
  if (descriptor_.get(Descriptor::kLodAlgorithm) == LodAlgorithm::Anisotropic && dimensions_ == 2 && longer > 1) {
    float most_taps =
        std::min<unsigned>(descriptor_.get(Descriptor::kMaxAnisotropyMinus1), GradientDescriptor::kTapsMinus1.max()) +
        1;
    // The ratio of the two lengths, with the shorter one counted as at least one texel. Steps of 8
    // and 2 texels give sqrt(64 / 4) = 4 taps if the limit allows it, and then a level of log2(64
    // / 16) / 2 = 1 instead of 3.
    result.taps =
        clamp_number(std::ceil(std::sqrt(longer / std::max(std::min(along_x, along_y), 1.0f))), 1.0f, most_taps);
    const Coordinates& axis = along_x > along_y ? gradients.along_x : gradients.along_y;
    result.long_axis = {axis[0], axis[1]};
  }
  // Half the logarithm, because the lengths are squared. Gradients of zero give minus infinity,
  // which the clamp makes finite.
  result.lod = clamp_number(std::log2(longer / (result.taps * result.taps)) / 2, -kLargestLod, kLargestLod);
  return result;
}

// The view refers to the lookup without copying it, so the lookup must live as long. Layers and
// faces past the end become the last one.
inline Sampler::View Sampler::view(const Lookup& lookup, unsigned level) const {
  unsigned layer = std::min(lookup.layer, texture_.layer_count() - 1);
  return {lookup, layer, level, texture_.image(layer, std::min(lookup.face, texture_.images_per_layer() - 1), level)};
}

inline Sampler::Span Sampler::span(const View& view, unsigned axis, bool linear) const {
  if (axis >= dimensions_) return {};
  float position = view.lookup.coordinates[axis];
  if (descriptor_.get(Descriptor::kNormalizedCoordinates)) position *= view.image.size[axis];
  // Texel centers lie at halves, so linear filtering starts half a texel earlier. Position 2.25
  // becomes 1.75: texel 1 with weight 0.25 and texel 2 with weight 0.75.
  position = clamp_number(linear ? position - 0.5f : position, -kFarthestTexel, kFarthestTexel);
  int first = floor_to_int(position), size = view.image.size[axis];
  Span result{first + view.lookup.offsets[axis], linear ? position - first : 0};
  // A coordinate of exactly 1 would give the index one past the edge. Nearest filtering stays on
  // its face.
  if (!linear && crosses_faces_) result.first = std::clamp(result.first, 0, size - 1);
  // Once for all the texels of the lookup.
  if (wraps_[axis] == WrapMode::Repeat) result.first = modulo(result.first, size);
  return result;
}

// The indices returned are not negative, so kBorder cannot be mistaken for one. An unknown mode
// raises its fault only when an index lies outside the image.
inline int Sampler::wrap(int index, int size, unsigned axis) const {
  if (index >= 0 && index < size) return index;
  switch (wraps_[axis]) {
    case WrapMode::Repeat: return modulo(index, size);
    case WrapMode::ClampToEdge: return std::clamp(index, 0, size - 1);
    case WrapMode::ClampToBorder: return kBorder;
    case WrapMode::MirroredRepeat:
      // Every second repetition runs backwards. With size 4, index 5 lies in repetition 1 and
      // becomes 4 - 1 - 1 = 2, and index -1 becomes 0.
      return mirror(index) / size % 2 ? size - 1 - mirror(index) % size : mirror(index) % size;
    case WrapMode::MirroredClampToEdge: return std::min(mirror(index), size - 1);
  }
  raise_fault(EventCode::DataInvalidFault, "a sampler has the unknown wrap mode %u", to_underlying(wraps_[axis]));
}

Texel Sampler::border_components() const {
  Texel components{0, 0, 0, one_of(type_)};
  for (unsigned i = 0; i < kChannelCount; ++i) {
    const PixelLayout::Component& component = texture_.layout().component(i);
    // Channels that the format does not store keep the defaults 0, 0, 0 and 1.
    if (component.kind != ChannelKind::Zero)
      components[i] = fit_border(descriptor_.get(Descriptor::border_color(i)), component, texture_.shares_exponent());
  }
  return texture_.one_aspect(components, type_);
}

inline Texel Sampler::finish(Texel components, float reference) const {
  if (!compares_) return components;
  // A Unorm texel cannot lie outside 0 to 1, so the reference is brought into the same range
  // before the two are compared.
  if (texture_.layout().component(0).kind == ChannelKind::Unorm) reference = clamp_number(reference, 0.0f, 1.0f);
  components[0] =
      compare(descriptor_.get(Descriptor::kCompareFunction), as_color(components)[0], reference) ? one_of(type_) : 0;
  return components;
}

Texel Sampler::texel(const View& view, int x, int y, int z) const {
  const TexelPosition& size = view.image.size;
  // As unsigned numbers, negative indices are large too, so one comparison per axis covers both
  // ends.
  if (unsigned(x) >= unsigned(size[0]) || unsigned(y) >= unsigned(size[1]) || unsigned(z) >= unsigned(size[2])) {
    if (crosses_faces_) return texel_of_next_face(view, x, y);
    x = wrap(x, size[0], 0), y = wrap(y, size[1], 1), z = wrap(z, size[2], 2);
    if (x == kBorder || y == kBorder || z == kBorder) return finish(border_components(), view.lookup.reference);
  }
  Texel components = texture_.read(view.image, x, y, z, type_);
  return finish(decodes_srgb_ ? texture_.decode_srgb(components) : components, view.lookup.reference);
}

// No face has a texel beyond a corner. The three that meet there stand in for it.
Texel Sampler::texel_of_next_face(const View& from, int x, int y) const {
  int width = from.image.size[0], height = from.image.size[1];
  int last_x = std::clamp(x, 0, width - 1), last_y = std::clamp(y, 0, height - 1);
  if (x != last_x && y != last_y) {
    // Integers are not averaged, so the corner texel itself is taken.
    if (type_ == ValueType::Integer) return texel(from, last_x, last_y);
    // Two of these positions are still outside, but along one axis only, so each call ends on a
    // neighboring face. The texels come back already compared and converted.
    return as_texel(
        (as_color(texel(from, last_x, last_y)) + as_color(texel(from, x, last_y)) + as_color(texel(from, last_x, y))) /
        3);
  }
  // The center of the texel lies outside the face but in its plane, and its direction tells which
  // face is hit. For width 4 on +x, texel (-1, 1) has s = -0.125 and t = 0.375, which leads to
  // texel (3, 1) of +z.
  FacePoint point = FacePoint::of(FacePoint{from.lookup.face, (x + 0.5) / width, (y + 0.5) / height}.direction());
  Lookup next = from.lookup;
  next.face = point.face;
  return texel(view(next, from.level), std::min<int>(point.s * width, width - 1),
               std::min<int>(point.t * height, height - 1));
}

Texel Sampler::filter_level(const Lookup& lookup, unsigned level, bool linear) const {
  View image = view(lookup, level);
  Span s = span(image, 0, linear), t = span(image, 1, linear), r = span(image, 2, linear);
  if (!linear) return texel(image, s.first, t.first, r.first);

  // A texel without weight is not read: it may be infinite.
  auto blend = [](Span along, auto value_at) {
    Color first = value_at(along.first);
    return along.fraction == 0 ? first : first * (1 - along.fraction) + value_at(along.first + 1) * along.fraction;
  };
  // Axes that the texture lacks have an empty span, so just their index 0 is read.
  return as_texel(blend(r, [&](int z) {
    return blend(t, [&](int y) { return blend(s, [&](int x) { return as_color(texel(image, x, y, z)); }); });
  }));
}

Texel Sampler::filter_levels(const Lookup& lookup, float lod) const {
  bool can_blend = type_ == ValueType::Float;
  // Decided before the level is clamped, so the choice of filter depends on the requested level
  // even without mipmaps.
  bool linear = can_blend && !descriptor_.get(lod > 0 ? Descriptor::kMinifyNearest : Descriptor::kMagnifyNearest);
  MipmapMode mode = descriptor_.get(Descriptor::kMipmapMode);
  lod = std::clamp(mode == MipmapMode::None ? 0 : lod, texture_.min_lod(), texture_.max_lod());
  // Rounds to the nearest level with halves going down: 1.5 becomes 1 and 1.6 becomes 2.
  if (mode == MipmapMode::Nearest || mode == MipmapMode::None || !can_blend)
    return filter_level(lookup, -floor_to_int(0.5f - lod), linear);

  unsigned level = lod;
  float fraction = lod - level;
  Color finer = as_color(filter_level(lookup, level, linear));
  // The next level exists whenever the fraction is not zero, because lod is at most the last
  // level.
  return as_texel(
      fraction == 0 ? finer : finer * (1 - fraction) + as_color(filter_level(lookup, level + 1, linear)) * fraction);
}

Texel Sampler::sample(const Lookup& lookup, const Footprint& footprint) const {
  float lod = footprint.lod + float(descriptor_.get(Descriptor::kLodBias)) / kLodOne;
  // Not std::clamp, which requires ordered limits: if the minimum is above the maximum, the
  // maximum wins.
  lod = std::min(std::max(lod, float(descriptor_.get(Descriptor::kMinLod)) / kLodOne),
                 float(descriptor_.get(Descriptor::kMaxLod)) / kLodOne);
  if (footprint.taps == 1 || type_ == ValueType::Integer)
    return select_channels(filter_levels(lookup, lod), texture_.selection(), type_);

  Color sum{};
  for (unsigned i = 0; i < footprint.taps; ++i) {
    Lookup tap = lookup;
    for (unsigned axis = 0; axis < footprint.long_axis.size(); ++axis) {
      // Centers the taps on the lookup. Four taps lie at -0.375, -0.125, 0.125 and 0.375 of the
      // axis.
      tap.coordinates[axis] += footprint.long_axis[axis] * ((i + 0.5f) / footprint.taps - 0.5f);
    }
    sum += as_color(filter_levels(tap, lod));
  }
  return select_channels(as_texel(sum / float(footprint.taps)), texture_.selection(), type_);
}

Texel Sampler::gather(const Lookup& lookup, unsigned channel) const {
  View image = view(lookup, 0);
  int x = span(image, 0, true).first, y = span(image, 1, true).first;
  Texel result;
  for (int i = 0; i < int{kChannelCount}; ++i) {
    // The order is (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
    Texel components = texel(image, x + i % 2, y + i / 2);
    result[i] = compares_ ? components[0] : select_channels(components, texture_.selection(), type_)[channel];
  }
  return result;
}

}  // namespace quor::sim
