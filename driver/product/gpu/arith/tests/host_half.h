// The host's half precision, through its F16C unit, as an independent reference.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "gpu/arith/soft_float.h"

namespace quor::gpu {

// A float rounded once to half precision in the mode; NearestAway and Odd are not the host's.
__attribute__((target("f16c"))) inline uint16_t host_half(float value, Rounding mode) {
  switch (mode) {
    case Rounding::Up: return _cvtss_sh(value, _MM_FROUND_TO_POS_INF);
    case Rounding::Down: return _cvtss_sh(value, _MM_FROUND_TO_NEG_INF);
    case Rounding::TowardZero: return _cvtss_sh(value, _MM_FROUND_TO_ZERO);
    default: return _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT);
  }
}

__attribute__((target("f16c"))) inline float host_float(uint16_t half) { return _cvtsh_ss(half); }

}  // namespace quor::gpu
