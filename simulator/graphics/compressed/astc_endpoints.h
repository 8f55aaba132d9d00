#pragma once

#include <cstdint>

namespace quor::sim::astc {

// clang-format off
enum class EndpointMode : uint8_t {
  Luminance, LuminanceOffset, HdrLuminanceWide, HdrLuminanceNarrow,
  LuminanceAlpha, LuminanceAlphaOffset, RgbScale, HdrRgbScale,
  Rgb, RgbOffset, RgbScaleTwoAlphas, HdrRgb,
  Rgba, RgbaOffset, HdrRgbLdrAlpha, HdrRgba,
};
// clang-format on

constexpr unsigned value_count(EndpointMode mode) { return 2 * (static_cast<unsigned>(mode) / 4 + 1); }

using Rgba = int __attribute__((vector_size(16)));

// An LDR channel has 8 bits, an HDR channel 12.
struct Endpoints {
  Rgba low, high;
  bool color_is_hdr = false, alpha_is_hdr = false;
};

// `values` are the mode's colour values, from 0 to 255.
Endpoints decode_endpoints(EndpointMode mode, const uint8_t* values);

}  // namespace quor::sim::astc
