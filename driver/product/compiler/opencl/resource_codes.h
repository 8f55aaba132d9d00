// The type codes that a kernel's image and sampler arguments carry in its binary, and what each code stands for. The
// compiler writes them; the runtime reads them back to place each argument's descriptors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quor {

enum class clcc_resource_code : uint32_t {
  Sampler = 14,
  Image1dRo = 15,
  Image1dBufferRo = 16,
  Image1dArrayRo = 17,
  Image2dRo = 18,
  Image2dArrayRo = 19,
  Image3dRo = 20,
  Image1dWo = 21,
  Image1dBufferWo = 22,
  Image1dArrayWo = 23,
  Image2dWo = 24,
  Image2dArrayWo = 25,
  Image3dWo = 26,
  Image1dRw = 63,
  Image2dRw = 64,
  Image3dRw = 65,
  Image1dArrayRw = 66,
  Image2dArrayRw = 67,
  Image1dBufferRw = 68,
  Image2dDepthRo = 69,
  Image2dDepthWo = 70,
  Image2dDepthRw = 71,
  Image2dArrayDepthRo = 72,
  Image2dArrayDepthWo = 73,
  Image2dArrayDepthRw = 74,
};

// Depth images are 2D images to the runtime.
enum class clcc_resource_shape : uint8_t {
  Sampler,
  Image1d,
  Image1dBuffer,
  Image1dArray,
  Image2d,
  Image2dArray,
  Image3d
};
enum class clcc_resource_access : uint8_t { ReadOnly = 1, WriteOnly = 2, ReadWrite = 3 };

struct clcc_resource_type {
  clcc_resource_code code;
  clcc_resource_shape shape;
  clcc_resource_access access;
};

inline constexpr std::array<clcc_resource_type, 25> kClccResourceTypes = {{
    {clcc_resource_code::Sampler, clcc_resource_shape::Sampler, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image1dRo, clcc_resource_shape::Image1d, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image1dBufferRo, clcc_resource_shape::Image1dBuffer, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image1dArrayRo, clcc_resource_shape::Image1dArray, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image2dRo, clcc_resource_shape::Image2d, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image2dArrayRo, clcc_resource_shape::Image2dArray, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image3dRo, clcc_resource_shape::Image3d, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image1dWo, clcc_resource_shape::Image1d, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image1dBufferWo, clcc_resource_shape::Image1dBuffer, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image1dArrayWo, clcc_resource_shape::Image1dArray, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image2dWo, clcc_resource_shape::Image2d, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image2dArrayWo, clcc_resource_shape::Image2dArray, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image3dWo, clcc_resource_shape::Image3d, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image1dRw, clcc_resource_shape::Image1d, clcc_resource_access::ReadWrite},
    {clcc_resource_code::Image2dRw, clcc_resource_shape::Image2d, clcc_resource_access::ReadWrite},
    {clcc_resource_code::Image3dRw, clcc_resource_shape::Image3d, clcc_resource_access::ReadWrite},
    {clcc_resource_code::Image1dArrayRw, clcc_resource_shape::Image1dArray, clcc_resource_access::ReadWrite},
    {clcc_resource_code::Image2dArrayRw, clcc_resource_shape::Image2dArray, clcc_resource_access::ReadWrite},
    {clcc_resource_code::Image1dBufferRw, clcc_resource_shape::Image1dBuffer, clcc_resource_access::ReadWrite},
    {clcc_resource_code::Image2dDepthRo, clcc_resource_shape::Image2d, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image2dDepthWo, clcc_resource_shape::Image2d, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image2dDepthRw, clcc_resource_shape::Image2d, clcc_resource_access::ReadWrite},
    {clcc_resource_code::Image2dArrayDepthRo, clcc_resource_shape::Image2dArray, clcc_resource_access::ReadOnly},
    {clcc_resource_code::Image2dArrayDepthWo, clcc_resource_shape::Image2dArray, clcc_resource_access::WriteOnly},
    {clcc_resource_code::Image2dArrayDepthRw, clcc_resource_shape::Image2dArray, clcc_resource_access::ReadWrite},
}};

inline constexpr std::optional<clcc_resource_type> clcc_resource_type_of(uint32_t code) {
  for (const clcc_resource_type& type : kClccResourceTypes)
    if (static_cast<uint32_t>(type.code) == code) return type;
  return std::nullopt;
}

// An image argument's resource slot: the n-th image of a kernel is texture 2n when it is read only, and attribute 2n
// when it is written. Reads without a sampler go through the attribute after the image's slot, so that a read-write
// image has two attributes, 2n and 2n + 1, and no two images share one.
inline constexpr uint32_t clcc_image_slot(uint32_t image_ordinal) { return 2 * image_ordinal; }
inline constexpr uint32_t kClccImageReadAttributeOffset = 1;

}  // namespace quor
