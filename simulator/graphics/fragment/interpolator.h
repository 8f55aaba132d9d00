#pragma once

#include "simulator/core/message_units.h"
#include "simulator/graphics/fragment/depth_stencil.h"

namespace quor::sim {

// The fragments of two quads of one primitive.
using WarpFragments = std::array<Fragment, kWarpWidth>;

// The varying unit.
class Interpolator {
 public:
  Interpolator(GpuMemory& memory, const Framebuffer& framebuffer, const WarpFragments& fragments)
      : memory_(memory), framebuffer_(framebuffer), fragments_(fragments) {}

  void begin_primitive(const RasterPrimitive& primitive) { primitive_ = &primitive; }
  // The fragments have other pixels now.
  void begin_warp() { has_weights_ = false; }

  void interpolate(const InterpolationRequest& request, uint32_t index, Components& result);
  void interpolate_special(const InterpolationRequest& request, gpu::SpecialVarying which, Components& result);
  Texel load_flat(uint32_t index, ValueType type);

 private:
  using LaneFloats = std::array<float, kWarpWidth>;

  // A varying is at_first + weight 1 * to_second + weight 2 * to_third.
  struct Varying {
    const RasterPrimitive* primitive = nullptr;  // Whose values these are.
    uint32_t index = 0;
    Color at_first, to_second, to_third;
  };
  static constexpr unsigned kKeptVaryings = 32;

  const Varying& varying(uint32_t index);
  // Where in their pixels the lanes interpolate.
  Lanes offsets_for(const InterpolationRequest& request) const;
  double evaluate(const Plane& plane, unsigned lane) const;
  void move_to(const InterpolationRequest& request);

  GpuMemory& memory_;
  const Framebuffer& framebuffer_;
  const WarpFragments& fragments_;
  const RasterPrimitive* primitive_ = nullptr;
  std::array<Varying, kKeptVaryings> varyings_;

  bool has_weights_ = false;
  Lanes offsets_;
  std::array<LaneFloats, 2> weights_;
};

}  // namespace quor::sim
