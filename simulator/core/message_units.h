#pragma once

#include "gpu/descriptors/shader_words.h"
#include "simulator/core/lanes.h"

// The units beside the shader core, as its messages see them. The graphics pipeline implements them.
//
// A unit serves the lanes of the given mask; what it leaves in the other lanes of a result is ignored. Stores never
// include helper lanes. Components always cross as 32 bits: the core widens and narrows the 16-bit formats, so a
// `format` only says whether they are floats, signed or unsigned. A unit reports a bad descriptor by raise_fault.
namespace quor::sim {

// An element of an attribute (x is the vertex, y the instance) or a texel of an image (x is x | y << 16, y is z | w <<
// 16).
struct ElementRequest {
  LaneMask lanes;
  bool is_image;
  const Lanes& x;
  const Lanes& y;
  const Lanes& index;
  gpu::RegisterFormat format;
  bool in_varying_table;  // Else in the attribute table.
};

// Where a value lies, and a word of the unit's own choice that says how it is converted.
struct ConvertedAddress {
  Lanes low, high, conversion;
};

struct TextureRequest {
  LaneMask lanes;  // The coordinates of the other lanes of a quad may still be read for derivatives.
  gpu::TextureWord word;
  const Lanes& s;
  const Lanes& t;
  const Lanes& texture;
  const Lanes& sampler;
  const Lanes* further;  // The further operands that TextureWord lists, in its order; eight may always be read.
};

// What every kind of shader can reach.
class ResourceUnit {
 public:
  virtual ~ResourceUnit() = default;

  virtual void load_element(const ElementRequest& request, unsigned count, Components& result) = 0;
  virtual void element_address(const ElementRequest& request, ConvertedAddress& result) = 0;
  virtual void load_converted(LaneMask lanes, const ConvertedAddress& address, gpu::RegisterFormat format,
                              unsigned count, Components& result) = 0;
  virtual void store_converted(LaneMask lanes, const ConvertedAddress& address, gpu::RegisterFormat format,
                               unsigned count, const Components& value) = 0;
  // A gradient descriptor is components 0 and 1.
  virtual void texture(const TextureRequest& request, Components& result) = 0;
};

struct InterpolationRequest {
  LaneMask lanes;
  gpu::InterpolationMode mode;
  const Lanes& sample;  // A SampleWord, or for InterpolationMode::Offset two 16-bit offsets.
  unsigned count;
};

struct TileRequest {
  LaneMask lanes;
  const Lanes& pixel;  // A TileAddress.
  const Lanes& coverage;
  const Lanes& conversion;  // A TileConversion.
  gpu::RegisterFormat format;
  unsigned count;
};

// What only a fragment shader or a blend shader can reach. It knows which fragments the running warp holds.
class FragmentUnit {
 public:
  virtual ~FragmentUnit() = default;

  virtual void interpolate(const InterpolationRequest& request, const Lanes& index, Components& result) = 0;
  virtual void interpolate_special(const InterpolationRequest& request, gpu::SpecialVarying which,
                                   Components& result) = 0;
  virtual void load_flat(LaneMask lanes, const Lanes& index, gpu::RegisterFormat format, unsigned count,
                         Components& result) = 0;

  // These lanes have discarded their fragments. They come to no further test, blend or store.
  virtual void discard(LaneMask lanes) = 0;
  // Both narrow `coverage`. `depth` and `stencil` are null when the shader does not give them.
  virtual void alpha_test(LaneMask lanes, const Lanes& alpha, Lanes& coverage) = 0;
  virtual void emit_depth_stencil(LaneMask lanes, const Lanes* depth, const Lanes* stencil, Lanes& coverage) = 0;

  // `descriptor` is what the unit put into ShaderProgram::special for the target. Returns 0 when it has blended, or
  // else the address of a blend shader. The core then runs that for the same lanes, with the colour from R0 on,
  // `coverage` in R60 and the other preloaded registers as at the start, and afterwards goes on with the fragment
  // shader.
  virtual uint64_t blend(LaneMask lanes, uint64_t descriptor, gpu::RegisterFormat format, const Components& colour,
                         const Lanes& coverage) = 0;
  // A blend shader's result; `request.pixel` is the number of the target.
  virtual void store_blended(const TileRequest& request, const Components& colour) = 0;
  // A load of the depth or the stencil value comes with that target in `request.pixel`.
  virtual void load_tile(const TileRequest& request, Components& result) = 0;
  virtual void store_tile(const TileRequest& request, const Components& value) = 0;
};

}  // namespace quor::sim
