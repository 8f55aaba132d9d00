/*
 * Tests the covered samples of a fragment against the depth and stencil values in the tile. For
 * each sample a depth is found, either the shader's or the primitive's at the sample's position,
 * and encoded as the tile holds it before the comparison. The full run then applies the stencil
 * operations and stores what has changed, while the preview only compares depths. An object serves
 * one primitive, whose state, facing and depth range it takes at construction.
 */
#include "simulator/graphics/fragment/depth_stencil.h"

#include "simulator/graphics/formats/compare.h"
#include "simulator/graphics/raster/clipping.h"

namespace quor::sim {
namespace {

using namespace gpu;
using State = RendererState;

uint8_t apply(StencilOp operation, uint8_t held, uint8_t reference) {
  switch (operation) {
    case StencilOp::Keep: return held;
    case StencilOp::Replace: return reference;
    case StencilOp::Zero: return 0;
    case StencilOp::Invert: return ~held;
    // The return type has eight bits, so 255 wraps to 0 here and 0 to 255 below. The operations
    // after these stop at the ends instead.
    case StencilOp::IncrementWrap: return held + 1;
    case StencilOp::DecrementWrap: return held - 1;
    case StencilOp::Increment: return held + (held < UINT8_MAX);
    default: return held - (held > 0);
  }
}

}  // namespace

// Keeps references to the primitive and its draw's state, so both must outlive the test.
DepthStencilTest::DepthStencilTest(const Framebuffer& framebuffer, const RasterPrimitive& primitive, TileBuffer& tile,
                                   GpuMemory& memory)
    : framebuffer_(framebuffer),
      primitive_(primitive),
      state_(primitive.draw->state),
      tile_(tile),
      memory_(memory),
      face_(state_.stencil(primitive.back_facing)),
      min_depth_(primitive.draw->viewport.min_depth),
      max_depth_(primitive.draw->viewport.max_depth) {}

[[gnu::always_inline]] inline std::optional<uint32_t> DepthStencilTest::depth_of(const Fragment& fragment,
                                                                                 unsigned sample) const {
  // A depth from the shader is clamped, never discarded, and holds for all samples alike. A NaN
  // becomes the lower limit.
  if (fragment.depth) {
    bool to_unit = state_.get(State::kClampShaderDepthToUnit);
    return framebuffer_.encode_depth(
        clamp_number<double>(*fragment.depth, to_unit ? 0 : min_depth_, to_unit ? 1 : max_depth_));
  }
  // Without multisampling every sample takes the depth at the pixel's centre, so all of them get
  // the same value.
  SamplePosition position =
      framebuffer_.sample_position(primitive_.draw->multisamples ? sample : SamplePositionTable::kCenter);
  double depth =
      primitive_.depth.at(fragment.x + double(position.x) / kSubpixels, fragment.y + double(position.y) / kSubpixels);
  // The tolerance spares samples that rounding has put just outside the range. Those, and the ones
  // that are not to be discarded, are clamped below.
  if (depth < min_depth_ - kDepthTolerance && state_.get(State::kDiscardBelowMinDepth)) return std::nullopt;
  if (depth > max_depth_ + kDepthTolerance && state_.get(State::kDiscardAboveMaxDepth)) return std::nullopt;
  return framebuffer_.encode_depth(clamp_number(depth, min_depth_, max_depth_));
}

// Changes only the caller's copy in `held`; run() stores it.
bool DepthStencilTest::test_stencil(uint8_t& held, uint8_t reference, bool depth_passes) const {
  uint8_t value_mask = face_.get(StencilFace::kValueMask);
  // The reference is the left operand: a "less" function passes if the reference is less than the
  // held value.
  bool passes = compare(face_.get(StencilFace::kFunction), reference & value_mask, held & value_mask);
  // If the stencil test fails, the depth result does not matter. Otherwise it picks between the
  // two remaining operations.
  StencilOp operation = face_.get(!passes        ? StencilFace::kStencilFail
                                  : depth_passes ? StencilFace::kDepthPass
                                                 : StencilFace::kDepthFail);
  uint8_t write_mask =
      state_.get(primitive_.back_facing ? State::kBackStencilWriteMask : State::kFrontStencilWriteMask);
  // The operation sees the whole held value, and the mask then limits which bits change. Replacing
  // 0xF0 by 0xAA under the mask 0x0F gives 0xFA.
  held = (held & ~write_mask) | (apply(operation, held, reference) & write_mask);
  return passes && depth_passes;
}

Coverage DepthStencilTest::run(const Fragment& fragment) const {
  uint32_t* depths = tile_.depths(fragment.x, fragment.y);
  uint8_t* stencils = tile_.stencils(fragment.x, fragment.y);
  Coverage passed = 0;
  for (unsigned sample : set_bits(fragment.coverage)) {
    std::optional<uint32_t> depth = depth_of(fragment, sample);
    // A sample discarded for its depth leaves the stencil value alone too; no operation runs for
    // it.
    if (!depth) continue;
    memory_.note(reinterpret_cast<const uint8_t*>(depths + sample), sizeof *depths, Access::Read | Access::Write);
    bool passes = compare(state_.get(State::kDepthFunction), *depth, depths[sample]);
    if (state_.get(State::kStencilTest)) {
      memory_.note(stencils + sample, sizeof *stencils, Access::Read | Access::Write);
      uint8_t reference = fragment.stencil.value_or(face_.get(StencilFace::kReference));
      uint8_t held = stencils[sample];
      passes = test_stencil(held, reference, passes);
      // An unchanged value is not stored.
      if (held != stencils[sample]) memory_.store(stencils + sample, &held, sizeof held);
    }
    // With the stencil test on, `passes` now covers both tests, so a sample that fails the stencil
    // never writes its depth.
    if (passes && state_.get(State::kDepthWrite))
      memory_.store(reinterpret_cast<uint8_t*>(depths + sample), &*depth, sizeof *depths);
    passed |= Coverage{passes} << sample;
  }
  return passed;
}

// Compares with the depths of this moment. Another fragment may change them before run() is
// called, so the two can differ.
Coverage DepthStencilTest::preview(const Fragment& fragment) const {
  const uint32_t* depths = tile_.depths(fragment.x, fragment.y);
  Coverage passed = 0;
  for (unsigned sample : set_bits(fragment.coverage)) {
    std::optional<uint32_t> depth = depth_of(fragment, sample);
    if (depth && compare(state_.get(State::kDepthFunction), *depth, depths[sample])) passed |= 1 << sample;
  }
  return passed;
}

}  // namespace quor::sim
