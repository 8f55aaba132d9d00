// ETC2 and EAC. Every block is eight bytes, and gives 4x4 texels row by row.
#pragma once

#include <span>

#include "simulator/graphics/formats/texel.h"

namespace quor::sim {

// With `punch_through` a texel may be transparent; otherwise alpha is one. ETC1 is a subset.
void decode_etc2_color(const uint8_t* block, bool punch_through, std::span<Color> texels);

enum class EacKind { Alpha8, Unsigned11, Signed11 };
// Sets one component of the texels.
void decode_eac(const uint8_t* block, EacKind kind, unsigned component, std::span<Color> texels);

}  // namespace quor::sim
