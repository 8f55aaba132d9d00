/*
 * Splits the operands of a texture message into named parts and reads them for one lane at a time.
 * The constructor walks the operand list once and keeps pointers into it, so the lanes of the
 * request must outlive the object. The other methods combine these parts into coordinates,
 * offsets, levels of detail and gradients, and coordinates() serves both lookups and computed
 * gradients.
 */
#include "simulator/graphics/texture/lookup.h"

#include <utility>

#include "simulator/graphics/resources/lane_access.h"
#include "simulator/graphics/texture/cube_map.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr BitField<uint8_t> kFace{29, 3};
constexpr BitField<int16_t> kLodOperand{0, 16};
constexpr unsigned kWordBits = 32;

}  // namespace

TextureOperands::TextureOperands(const TextureRequest& request)
    : is_cube_(request.word.get(TextureWord::kDimensions) == 0),
      dimensions_(is_cube_ ? 2 : request.word.get(TextureWord::kDimensions)) {
  TextureWord word = request.word;
  TextureOperation operation = word.get(TextureWord::kOperation);
  LodMode lod = word.get(TextureWord::kLodMode);
  bool reads_texels = operation == TextureOperation::Fetch || operation == TextureOperation::Sample;
  bool has_lod = operation == TextureOperation::Fetch || lod == LodMode::Explicit || lod == LodMode::Bias;

  const Lanes* next = request.further;
  // Hands out the next operands and moves on, or gives null for a count of zero. The calls below
  // follow the order of the operands in the message, so moving one would shift all that come after
  // it.
  auto take = [&](unsigned count) { return count ? std::exchange(next, next + count) : nullptr; };
  axes_ = {&request.s, &request.t, take(dimensions_ == 3)};
  gradients_ = take(operation != TextureOperation::GradientsGiven ? 0 : is_cube_ ? 1 : dimensions_);
  extra_ = take(word.get(TextureWord::kExtraCoordinate));
  lod_ = take(has_lod ? 1 : lod == LodMode::GradientDescriptor ? 2 : 0);
  reference_ = take(reads_texels && word.get(TextureWord::kCompare));
  layer_ = take(reads_texels && word.get(TextureWord::kArray));
  offsets_ = take(word.get(TextureWord::kHasOffsets));
  // Must follow extra_: a cube with an extra coordinate gets its face from the direction instead.
  face_ = take(is_cube_ && !extra_);
}

inline Coordinates TextureOperands::coordinates(unsigned lane, unsigned& face) const {
  auto along = [&](unsigned axis) { return axis < dimensions_ ? axes_[axis]->as_float(lane) : 0; };
  Coordinates result{along(0), along(1), along(2)};
  // Three bits can hold 7, but the last face is 5.
  if (face_) face = std::min<unsigned>(kFace.decode((*face_)[lane]), kCubeFaceCount - 1);
  if (!extra_) return result;
  float extra = extra_->as_float(lane);
  // The extra coordinate is a divisor here, but for a cube it is the third component of the
  // direction.
  if (!is_cube_)
    return Coordinates{result[0] / extra, dimensions_ > 1 ? result[1] / extra : 0,
                       dimensions_ > 2 ? result[2] / extra : 0};
  FacePoint point = FacePoint::of({result[0], result[1], extra});
  face = point.face;
  return Coordinates{float(point.s), float(point.t)};
}

Lookup TextureOperands::lookup(unsigned lane) const {
  Lookup result;
  result.coordinates = coordinates(lane, result.face);
  if (layer_) result.layer = (*layer_)[lane];
  if (reference_) result.reference = reference_->as_float(lane);
  for (unsigned axis = 0; offsets_ && axis < dimensions_; ++axis)
    result.offsets[axis] = TexelOffsets::axis(axis).decode((*offsets_)[lane]);
  return result;
}

// Takes only the offsets from the lookup and adds the coordinates as integers, since their bits
// are not floats.
TexelPosition TextureOperands::position(unsigned lane) const {
  TexelPosition result = lookup(lane).offsets;
  for (unsigned axis = 0; axis < dimensions_; ++axis) result[axis] += (*axes_[axis])[lane];
  return result;
}

unsigned TextureOperands::sample(unsigned lane) const {
  return offsets_ ? TexelOffsets::kSample.decode((*offsets_)[lane]) : 0;
}

// Needs a message with a level of detail, as lod_ is null otherwise.
float TextureOperands::lod(unsigned lane) const { return float(kLodOperand.decode((*lod_)[lane])) / kLodOne; }

GradientDescriptor TextureOperands::gradient_descriptor(unsigned lane) const {
  return GradientDescriptor::from_bits(uint64_t{lod_[1][lane]} << kWordBits | lod_[0][lane]);
}

Gradients TextureOperands::given_gradients(unsigned lane) const {
  Gradients result;
  for (unsigned axis = 0; axis < (is_cube_ ? 1 : dimensions_); ++axis) {
    result.along_x[axis] = axes_[axis]->as_float(lane);
    result.along_y[axis] = gradients_[axis].as_float(lane);
  }
  return result;
}

Gradients TextureOperands::computed_gradients(unsigned lane) const {
  unsigned first = align_down(lane, kQuadSize), own_face = 0;
  Coordinates origin = coordinates(first, own_face);
  auto step_to = [&](unsigned neighbor) {
    unsigned face = 0;
    Coordinates there = coordinates(neighbor, face);
    // Coordinates of two faces cannot be subtracted, so the neighbor is projected onto the plane
    // of the quad's first lane. A neighbor at s = 0.9 and t = 0.5 on +z becomes s = -0.125 on +x,
    // just outside the edge they share.
    if (face != own_face) {
      FacePoint point = FacePoint::on(own_face, FacePoint{face, there[0], there[1]}.direction());
      there = Coordinates{float(point.s), float(point.t)};
    }
    return there - origin;
  };
  return {step_to(first + 1), step_to(first + 2)};
}

}  // namespace quor::sim
