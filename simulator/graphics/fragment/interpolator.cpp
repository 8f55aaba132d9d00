/*
 * Computes the values of varyings at the positions where a warp's lanes sample them. A request
 * first fixes a position within each pixel, from which two perspective-corrected weights follow,
 * and these scale the differences between the vertices' values. Weights are reused until the
 * offsets change or begin_warp() drops them, and fetched varyings are kept for each primitive. A
 * primitive must have begun before anything is asked, and the fragments are read through a
 * reference to the warp's own.
 */
#include "simulator/graphics/fragment/interpolator.h"

#include "simulator/graphics/resources/element_array.h"

namespace quor::sim {
namespace {

using namespace gpu;

// In subpixels from the pixel's corner.
constexpr BitField<int16_t> kOffsetX{0, 16}, kOffsetY{16, 16};

uint32_t as_offset(SamplePosition position) { return kOffsetX.encode(position.x) | kOffsetY.encode(position.y); }

// Equal values give zero even when they are infinite.
Color difference(Color to, Color from) { return to == from ? Color{} : to - from; }

}  // namespace

const Interpolator::Varying& Interpolator::varying(uint32_t index) {
  // Each index has one possible slot, so varyings 1 and 33 displace each other. The returned
  // reference holds until another varying takes the slot.
  Varying& kept = varyings_[index % kKeptVaryings];
  if (kept.primitive == primitive_ && kept.index == index) return kept;
  ElementArray array(memory_, primitive_->draw->descriptor, ElementArray::Table::Varyings, index);
  auto at_vertex = [&](unsigned corner) {
    return as_color(array.load(memory_, array.element_address(primitive_->source.vertices[corner]), ValueType::Float));
  };
  Color first = at_vertex(0);
  return kept = {primitive_, index, first, difference(at_vertex(1), first), difference(at_vertex(2), first)};
}

Lanes Interpolator::offsets_for(const InterpolationRequest& request) const {
  // In this mode the request already carries packed offsets. In the other modes it carries sample
  // words, which are looked up below.
  if (request.mode == InterpolationMode::Offset) return request.sample;
  Lanes offsets = Lanes::all(as_offset(framebuffer_.sample_position(SamplePositionTable::kCenter)));
  if (request.mode == InterpolationMode::Center || !primitive_->draw->multisamples) return offsets;
  auto entry = request.mode == InterpolationMode::Centroid ? SampleWord::kCentroid : SampleWord::kSample;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    offsets[lane] = as_offset(framebuffer_.sample_position(entry.decode(request.sample[lane])));
  }
  return offsets;
}

inline double Interpolator::evaluate(const Plane& plane, unsigned lane) const {
  return plane.at(fragments_[lane].x + double(kOffsetX.decode(offsets_[lane])) / kSubpixels,
                  fragments_[lane].y + double(kOffsetY.decode(offsets_[lane])) / kSubpixels);
}

void Interpolator::move_to(const InterpolationRequest& request) {
  Lanes offsets = offsets_for(request);
  if (has_weights_ && offsets == offsets_) return;
  has_weights_ = true;
  offsets_ = offsets;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    double inverse_w = evaluate(primitive_->inverse_w, lane);
    // Where 1/w is zero, w is taken as zero to avoid the division. Both weights are then zero, and
    // a varying takes its value at the first vertex.
    double w = inverse_w != 0 ? 1 / inverse_w : 0;
    weights_[0][lane] = evaluate(primitive_->weights[0], lane) * w;
    weights_[1][lane] = evaluate(primitive_->weights[1], lane) * w;
  }
}

void Interpolator::interpolate(const InterpolationRequest& request, uint32_t index, Components& result) {
  move_to(request);
  const Varying& values = varying(index);
  for (unsigned i = 0; i < request.count; ++i) {
    float first = values.at_first[i], to_second = values.to_second[i], to_third = values.to_third[i];
    LaneFloats interpolated;
    for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
      // With values 2, 4 and 10 at the vertices and weights 0.5 and 0.25, this is 2 + (0.5 * 2 +
      // 0.25 * 8) = 5.
      interpolated[lane] = first + (weights_[0][lane] * to_second + weights_[1][lane] * to_third);
    }
    if (request.lanes == kAllLanes)
      result[i] = std::bit_cast<Lanes>(interpolated);
    else
      for (unsigned lane : set_bits(request.lanes)) result[i].set_float(lane, interpolated[lane]);
  }
}

void Interpolator::interpolate_special(const InterpolationRequest& request, SpecialVarying which, Components& result) {
  // Depth and 1/w do not use the weights, but evaluate() reads the offsets that this call sets.
  move_to(request);
  for (unsigned lane : set_bits(request.lanes)) {
    switch (which) {
      case SpecialVarying::FragmentDepth: result[0].set_float(lane, evaluate(primitive_->depth, lane)); break;
      case SpecialVarying::FragmentInverseW: result[0].set_float(lane, evaluate(primitive_->inverse_w, lane)); break;
      case SpecialVarying::PointCoord:
        result[0].set_float(lane, weights_[0][lane]);
        result[1].set_float(lane, weights_[1][lane]);
        break;
      default: raise_fault(EventCode::DataInvalidFault, "unknown special varying %u", to_underlying(which));
    }
  }
}

Texel Interpolator::load_flat(uint32_t index, ValueType type) {
  ElementArray array(memory_, primitive_->draw->descriptor, ElementArray::Table::Varyings, index);
  // Only the provoking vertex is read, in the caller's type and without interpolation, so integers
  // arrive unchanged by any float arithmetic.
  return array.load(memory_, array.element_address(primitive_->source.provoking_vertex), type);
}

}  // namespace quor::sim
