// The matrices by which shaders turn Y, Cb and Cr samples into R, G and B: three rows of four half floats, for Y, Cb,
// Cr and a constant. Entry 0 is the identity; then BT.709, BT.601 and BT.2020, each in full and in narrow range.
#pragma once

#include <array>
#include <cstdint>

namespace quor::vulkan {

using ycbcr_matrix = std::array<std::array<uint16_t, 4>, 3>;
static_assert(sizeof(ycbcr_matrix) == 24);
inline constexpr unsigned kYcbcrMatrixCount = 7;

const ycbcr_matrix& ycbcr_matrix_of(unsigned entry);
// The entry of a VkSamplerYcbcrModelConversion and a VkSamplerYcbcrRange; 0 for a model without a matrix.
unsigned ycbcr_matrix_entry(uint8_t model, uint8_t range);

}  // namespace quor::vulkan
