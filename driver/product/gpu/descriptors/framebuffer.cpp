#include "gpu/descriptors/framebuffer.h"

#include <utility>

namespace quor::gpu {
namespace {

using Row = FormatIndex;

template <typename Code, size_t kCount>
Row look_up(const std::pair<Code, Row> (&table)[kCount], Code code) {
  for (auto [listed, row] : table) {
    if (listed == code) return row;
  }
  return Row::None;
}

}  // namespace

FormatIndex format_row(TileFormat format) {
  using enum TileFormat;
  static constexpr std::pair<TileFormat, Row> kRows[] = {{Rgba8, Row::TileRgba8},   {Rgb10A2, Row::TileRgb10A2},
                                                         {Rgb8A2, Row::TileRgb8A2}, {Rgba4, Row::TileRgba4},
                                                         {Rgb565, Row::TileRgb565}, {Rgb5A1, Row::TileRgb5A1}};
  return look_up(kRows, format);
}

FormatIndex format_row(WriteBackFormat format) {
  using enum WriteBackFormat;
  static constexpr std::pair<WriteBackFormat, Row> kRows[] = {
      {Raw8, Row::R8Uint},      {Raw16, Row::R16Uint},        {Raw24, Row::Rgb8Uint},
      {Raw32, Row::R32Uint},    {Raw48, Row::Rgb16Uint},      {Raw64, Row::Rg32Uint},
      {Raw96, Row::Rgb32Uint},  {Raw128, Row::Rgba32Uint},    {R8, Row::R8Unorm},
      {Rg8, Row::Rg8Unorm},     {Rgb8, Row::Rgb8Unorm},       {Rgba8, Row::Rgba8Unorm},
      {Rgba4, Row::Rgba4Unorm}, {Rgb565, Row::Rgb565},        {Rgb8FromRgb8A2, Row::Rgb8Unorm},
      {Rgb5A1, Row::Rgb5A1},    {Rgb10A2, Row::Rgb10A2Unorm}, {A2Bgr10, Row::A2Bgr10Unorm},
      {A1Bgr5, Row::A1Bgr5}};
  return look_up(kRows, format);
}

FormatIndex format_row(YuvWriteBackFormat format) {
  using enum YuvWriteBackFormat;
  static constexpr std::pair<YuvWriteBackFormat, Row> kRows[] = {{Yuv8, Row::Yuv8},
                                                                 {Yuva8, Row::Yuva8},
                                                                 {Yuyv8, Row::Yuyv8},
                                                                 {Vyuy8, Row::Vyuy8},
                                                                 {TwoPlane422, Row::Yuv422TwoPlane8},
                                                                 {ThreePlane422, Row::Yuv422ThreePlane8},
                                                                 {TwoPlane420, Row::Yuv420TwoPlane8},
                                                                 {ThreePlane420, Row::Yuv420ThreePlane8},
                                                                 {Yuv10A2, Row::Yuv10A2},
                                                                 {Block420, Row::Yuva420Block10},
                                                                 {Yuv16, Row::Yuv16},
                                                                 {Yuva16, Row::Yuva16},
                                                                 {Yuyv16, Row::Yuyv16},
                                                                 {Vyuy16, Row::Vyuy16},
                                                                 {WideTwoPlane422, Row::Yuv422TwoPlane16},
                                                                 {WideTwoPlane420, Row::Yuv420TwoPlane16}};
  return look_up(kRows, format);
}

}  // namespace quor::gpu
