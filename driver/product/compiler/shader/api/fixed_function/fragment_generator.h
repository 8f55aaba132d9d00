// The fragment programs of OpenGL ES 1.1, generated from their keys without any shading language.
#pragma once

#include <cstdint>
#include <iterator>

#include "compiler/shader/support/mempool.h"
#include "gpu/fixed_function_key.h"

namespace quor {

// The 336 bytes of uniforms that a fixed-function fragment program reads, 16-bit floats from `kUniformBase` on:
// the environment colours of the units (8 bytes each), the current colour, the point-coordinate rotation, the fog
// colour, the clip plane's tie, the fog's additive term, the alpha reference and 24 rows of colour conversion.
namespace gles1_fragment_constants {
inline constexpr uint32_t kBytes = 336;
inline constexpr uint32_t kUniformBase = 16;
}  // namespace gles1_fragment_constants

// The uniforms, by the slots of the generator. `offset` counts from the uniform base.
struct gles1_fragment_uniform {
  const char* name;
  uint32_t offset;
  uint32_t lanes;  // Of 16-bit floats.
  uint32_t elements;

  uint32_t bytes() const { return 2 * lanes * elements; }
};

enum class Gles1FragmentUniform : uint8_t {
  StageConstant0 = 0,  // To 7.
  ConstantColor = 8,
  Rotate,  // (m00, m10, m01, m11), which turns the point coordinate about the point's centre.
  FogColor,
  ClipPlaneTie,
  FogAdd,
  AlphaReference,
  ColorSpaceCoefficients,  // Three rows for each unit.
  Count,
};

inline constexpr gles1_fragment_uniform kGles1FragmentUniforms[] = {
    {"StageConstant0", 0, 4, 1},
    {"StageConstant1", 8, 4, 1},
    {"StageConstant2", 16, 4, 1},
    {"StageConstant3", 24, 4, 1},
    {"StageConstant4", 32, 4, 1},
    {"StageConstant5", 40, 4, 1},
    {"StageConstant6", 48, 4, 1},
    {"StageConstant7", 56, 4, 1},
    {"ConstantColor", 64, 4, 1},
    {"Rotate", 72, 4, 1},
    {"FogColor", 80, 3, 1},
    {"ClipPlaneTie", 86, 1, 1},
    {"FogAdd", 88, 1, 1},
    {"AlphaReference", 90, 1, 1},
    {"gl_quor_ColorSpaceCoeffFragment", 92, 4, 3 * kGles1TextureUnits},
};
static_assert(std::size(kGles1FragmentUniforms) == static_cast<size_t>(Gles1FragmentUniform::Count));
static_assert(gles1_fragment_constants::kUniformBase + 92 + 8 * 3 * kGles1TextureUnits <=
              gles1_fragment_constants::kBytes);

// A QBS2 container with the fragment program of `key`, in a block from `alloc` of `*size` bytes that the caller frees.
// Null when memory runs out, and for a key that names no source or whose stages read each other in a cycle. `gpu_id`
// 0 and a null `feature_string` mean the default GPU.
void* gles1_generate_fragment_shader(const gles1_fragment_key* key, uint32_t* size, uint32_t gpu_id,
                                     const char* feature_string, essl_alloc_function alloc, essl_free_function free);

}  // namespace quor
