/*
 * Builds the table of YCbCr to RGB matrices on first use and picks entries from it. A caller turns
 * a model and a range into an entry number, then the number into a matrix. The order of the list
 * in build() and the numbers in ycbcr_matrix_entry must therefore change together.
 */
#include "vulkan/src/resources/ycbcr_matrices.h"

#include "cutils/small_float.h"
#include "vulkan/src/api.h"

namespace quor::vulkan {
namespace {

// R = Y + cr_to_r Cr, G = Y - cb_to_g Cb - cr_to_g Cr, B = Y + cb_to_b Cb, with Cb and Cr centred on 0.
struct Coefficients {
  float cr_to_r, cb_to_g, cr_to_g, cb_to_b;
};
constexpr Coefficients kBt709{1.5748f, 0.1873f, 0.4681f, 1.8556f};
constexpr Coefficients kBt601{1.402f, 0.344136f, 0.714136f, 1.772f};
constexpr Coefficients kBt2020{1.4746f, 0.16455f, 0.57135f, 1.8814f};

// Narrow range puts Y in 16 to 235 and Cb and Cr in 16 to 240, of 255.
constexpr float kLumaScale = 255.0f / 219.0f;
constexpr float kLumaOffset = 16.0f / 255.0f;
constexpr float kChromaScale = 255.0f / 224.0f;
constexpr float kChromaCentre = 128.0f / 255.0f;
constexpr float kFullChromaCentre = 0.5f;

// Folds the range expansion and the centring of chroma into one matrix. For BT.709 in narrow
// range, the R row becomes about 1.164, 0 and 1.793, with the constant -0.073 - 0.900 = -0.973.
ycbcr_matrix matrix_of(const Coefficients& c, bool narrow) {
  const float y = narrow ? kLumaScale : 1.0f;
  const float chroma = narrow ? kChromaScale : 1.0f;
  const float centre = narrow ? kChromaCentre : kFullChromaCentre;
  const float y_offset = narrow ? -kLumaOffset * kLumaScale : 0.0f;
  const float rows[3][3] = {
      {y, 0, c.cr_to_r * chroma}, {y, -c.cb_to_g * chroma, -c.cr_to_g * chroma}, {y, c.cb_to_b * chroma, 0}};
  ycbcr_matrix matrix{};
  for (unsigned row = 0; row < 3; ++row) {
    // Subtracting the centre from each chroma sample before scaling equals subtracting centre
    // times the sum of both chroma factors afterwards.
    const float constant = y_offset - centre * (rows[row][1] + rows[row][2]);
    for (unsigned column = 0; column < 3; ++column) matrix[row][column] = cutils_f32_to_f16(rows[row][column]);
    matrix[row][3] = cutils_f32_to_f16(constant);
  }
  return matrix;
}

std::array<ycbcr_matrix, kYcbcrMatrixCount> build() {
  ycbcr_matrix identity{};
  for (unsigned row = 0; row < 3; ++row) identity[row][row] = cutils_f32_to_f16(1.0f);
  return {identity,
          matrix_of(kBt709, false),
          matrix_of(kBt709, true),
          matrix_of(kBt601, false),
          matrix_of(kBt601, true),
          matrix_of(kBt2020, false),
          matrix_of(kBt2020, true)};
}

}  // namespace

const ycbcr_matrix& ycbcr_matrix_of(unsigned entry) {
  // The language makes this initialisation run once, even with concurrent first calls, and the
  // returned references stay valid until static destruction.
  static const std::array<ycbcr_matrix, kYcbcrMatrixCount> matrices = build();
  return matrices[entry < kYcbcrMatrixCount ? entry : 0];
}

unsigned ycbcr_matrix_entry(uint8_t model, uint8_t range) {
  // A nonzero range counts as narrow, which follows its full-range twin: BT.601 is 3 in full and 4
  // in narrow range.
  const unsigned narrow = range ? 1 : 0;
  switch (model) {
    case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709: return 1 + narrow;
    case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601: return 3 + narrow;
    case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020: return 5 + narrow;
    default: return 0;
  }
}

}  // namespace quor::vulkan
