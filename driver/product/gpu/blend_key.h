// What the driver tells the compiler about a blend shader that it needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cutils/bit_field.h"

namespace quor {

// clang-format off
enum class BlendEquation : uint8_t {
  Add, Subtract, ReverseSubtract, Min, Max,
  // The advanced equations, which use no factors.
  Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, HardLight, SoftLight, Difference, Exclusion,
  HslHue, HslSaturation, HslColor, HslLuminosity,
};

enum class LogicOp : uint8_t {
  Clear, And, AndReverse, Copy, AndInverted, Noop, Xor, Or, Nor, Equivalent, Invert, OrReverse, CopyInverted,
  OrInverted, Nand, Set,
};

// How a render target's pixels are stored, as far as blending cares.
enum class BlendFormatClass : uint8_t {
  Rgba8Unorm = 0, Rgb8Unorm, Rgb565, Rgb5A1, Rgba4, Rgb10A2Unorm,
  R16Float = 6, Rg16Float, Rgb16Float, Rgba16Float, R32Float, Rg32Float, Rgba32Float, R11G11B10Float, Rgb9E5,
  R8Sint = 15, Rg8Sint, Rgba8Sint, R8Uint, Rg8Uint, Rgba8Uint,
  R16Sint = 21, Rg16Sint, Rgba16Sint, R16Uint, Rg16Uint, Rgba16Uint,
  R32Sint = 27, Rg32Sint, Rgba32Sint, R32Uint, Rg32Uint, Rgba32Uint,
  R8Unorm = 33, Rg8Unorm, Rgb8A2, Rgba16Unorm, Rg16Unorm, R16Unorm,
  Rgba8Snorm = 39, Rg8Snorm, R8Snorm, Rgba16Snorm, Rg16Snorm, R16Snorm,
  Rgb10A2Uint = 45,
  Rgba8Srgb = 46, Rgb8Srgb, Rg8Srgb, R8Srgb,
};
// clang-format on

constexpr bool is_advanced(BlendEquation equation) { return equation > BlendEquation::Max; }

// The value that a factor is made from. An inverted factor is one minus it.
enum class BlendSource : uint8_t {
  Zero,
  SourceColor,
  DestinationColor,
  SourceAlpha,
  DestinationAlpha,
  ConstantColor,
  ConstantAlpha,
  SourceAlphaSaturate,
};

struct BlendEquationWord : BitWord<BlendEquationWord> {
  static constexpr BitField<BlendFormatClass> kFormatClass{0, 6};
  static constexpr BitField<bool> kBlendEnabled{6};
  static constexpr BitField<BlendEquation> kRgbEquation{8, 5};
  static constexpr BitField<bool> kRgbSourceInverted{13};
  static constexpr BitField<BlendSource> kRgbSource{14, 3};
  static constexpr BitField<bool> kRgbDestinationInverted{17};
  static constexpr BitField<BlendSource> kRgbDestination{18, 3};
  static constexpr BitField<BlendEquation> kAlphaEquation{21, 3};
  static constexpr BitField<bool> kAlphaSourceInverted{24};
  static constexpr BitField<BlendSource> kAlphaSource{25, 3};
  static constexpr BitField<bool> kAlphaDestinationInverted{28};
  static constexpr BitField<BlendSource> kAlphaDestination{29, 3};
};

enum class BlendSampleMode : uint8_t { Single = 0, Four = 1, Eight = 3, Sixteen = 5 };

struct BlendOptionWord : BitWord<BlendOptionWord> {
  static constexpr BitField<bool> kLogicOpEnabled{0};
  static constexpr BitField<LogicOp> kLogicOp{1, 4};
  static constexpr BitField<bool> kAlphaToOne{7};
  static constexpr BitField<BlendSampleMode> kSampleMode{8, 3};
  static constexpr BitField<bool> kDitherOff{11};
  static constexpr BitField<uint8_t> kWriteMask{13, 4};
  static constexpr BitField<bool> kPerSample{17};
  static constexpr BitField<bool> kSourceIs16Bit{22};        // The fragment shader's output.
  static constexpr BitField<bool> kConstantFromUniform{23};  // From gl_quor_BlendColor, not from the key.
  static constexpr BitField<uint8_t> kTarget{24, 3};
  static constexpr BitField<bool> kPreserveRegisters{27};
};

struct cblend_shader_key {
  BlendEquationWord equations;
  BlendOptionWord options;
  std::array<float, 4> constant;

  // The rest is the cache's: which of the above matter, and their hash.
  uint32_t equation_mask;
  uint32_t option_mask;
  uint8_t reserved;
  bool uses_all_constants;
  bool uses_alpha_constant;
  uint8_t padding[5];
  uint64_t hash;
};
static_assert(sizeof(cblend_shader_key) == 48 && offsetof(cblend_shader_key, hash) == 40);

}  // namespace quor
