#pragma once

#include <optional>

#include "simulator/graphics/fragment/blending.h"
#include "simulator/graphics/fragment/interpolator.h"
#include "simulator/graphics/resources/draw_resources.h"

namespace quor::sim {

// Takes the quads of a primitive through their tests and their shader into the tile buffer, two at a time.
class FragmentWarp final : private FragmentUnit {
 public:
  // The pixels (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1).
  using QuadCoverage = std::array<Coverage, 4>;

  FragmentWarp(const JobEnvironment& environment, GpuMemory& memory, unsigned core_id, const Framebuffer& framebuffer,
               TileBuffer& tile);

  void begin_primitive(const RasterPrimitive& primitive);
  void add_quad(int x, int y, const QuadCoverage& coverage);
  // Shades the quad that may still wait. Returns how many of the primitive's samples have passed all tests.
  uint64_t end_primitive();

 private:
  static constexpr unsigned kAllSamples = gpu::SamplePositionTable::kCenter;

  const Draw& draw() const { return *primitive_->draw; }
  void shade_waiting_quads();
  // `sample` is kAllSamples unless the shader runs for each.
  void shade(const std::array<Coverage, kWarpWidth>& coverage, unsigned sample);
  bool counts_occlusion() const;
  void preload_registers(unsigned sample);
  void preload_message(gpu::MessagePreload message, LaneMask lanes, unsigned first_register);
  // Narrows the lanes' coverage to what the shader has for it, and lets those that have not yet meet the late tests.
  void settle(LaneMask lanes, const Lanes* shader_coverage);
  const ColorTarget& color_target(unsigned index) const;
  Texel load_from_tile(const TileRequest& request, unsigned lane);
  // Notes for the strict mode what a message reads or writes of the tile buffer: `count` samples from `first`, or
  // those of a pixel's samples from `first` on that `samples` names.
  template <typename Sample>
  void note_tile(const Sample* first, unsigned count, Flags<Access> access) {
    memory_.note(reinterpret_cast<const uint8_t*>(first), count * sizeof(Sample), access);
  }
  template <typename Sample>
  void note_samples(const Sample* first, Coverage samples, Flags<Access> access) {
    for (unsigned sample : set_bits(samples & low_mask(framebuffer_.sample_count)))
      note_tile(first + sample, 1, access);
  }
  // Has `blender` write `source` into the samples of a pixel that `coverage` names. They change through memory, which
  // in strict mode holds them back until the message completes.
  void blend_samples(const Blender& blender, Texel source, TileBuffer::Bytes* samples, Coverage coverage);
  // The render target whose blend shader `descriptor` calls, if the draw's descriptors say so.
  std::optional<unsigned> target_of_blend_shader(uint64_t descriptor) const;
  // A BLEND that calls a blend shader holds the samples of its target that the blend shader may read and write, so
  // that a message still in flight on them faults as it would for a fixed-function blend.
  void hold_blended_pixels(LaneMask lanes, uint64_t descriptor, const Lanes& coverage);

  void interpolate(const InterpolationRequest& request, const Lanes& index, Components& result) override;
  void interpolate_special(const InterpolationRequest& request, gpu::SpecialVarying which, Components& result) override;
  void load_flat(LaneMask lanes, const Lanes& index, gpu::RegisterFormat format, unsigned count,
                 Components& result) override;
  void discard(LaneMask lanes) override;
  void alpha_test(LaneMask lanes, const Lanes& alpha, Lanes& coverage) override;
  void emit_depth_stencil(LaneMask lanes, const Lanes* depth, const Lanes* stencil, Lanes& coverage) override;
  uint64_t blend(LaneMask lanes, uint64_t descriptor, gpu::RegisterFormat format, const Components& color,
                 const Lanes& coverage) override;
  void store_blended(const TileRequest& request, const Components& color) override;
  void load_tile(const TileRequest& request, Components& result) override;
  void store_tile(const TileRequest& request, const Components& value) override;

  JobRecord* record_;
  GpuMemory& memory_;
  const Framebuffer& framebuffer_;
  TileBuffer& tile_;
  ShaderCore core_;
  DrawResources resources_;
  WarpFragments fragments_;
  Interpolator interpolator_;

  const RasterPrimitive* primitive_ = nullptr;
  std::optional<DepthStencilTest> tests_;
  uint64_t passed_samples_ = 0;
  unsigned waiting_lanes_ = 0;
  std::array<Coverage, kWarpWidth> raster_coverage_{};
  LaneMask unsettled_ = 0;
};

}  // namespace quor::sim
