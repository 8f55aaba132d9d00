#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "gpu/isa/registers.h"

namespace quor::sim {

using gpu::isa::kWarpWidth;

// One 32-bit register of all the threads of a warp. Lanes 0 to 3 and 4 to 7 are quads: bit 0 of the lane is the column,
// and bit 1 the row.
struct alignas(32) Lanes : std::array<uint32_t, kWarpWidth> {
  static constexpr Lanes all(uint32_t value) {
    Lanes lanes{};
    lanes.fill(value);
    return lanes;
  }

  float as_float(unsigned lane) const { return std::bit_cast<float>((*this)[lane]); }
  void set_float(unsigned lane, float value) { (*this)[lane] = std::bit_cast<uint32_t>(value); }
};

// One bit for each lane.
using LaneMask = uint32_t;
inline constexpr LaneMask kAllLanes = (1u << kWarpWidth) - 1;

// Up to four components, each of 32 bits.
using Components = std::array<Lanes, 4>;

using RegisterFile = std::array<Lanes, gpu::isa::kRegisterCount>;

}  // namespace quor::sim
