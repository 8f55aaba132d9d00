// Fills of images on the GPU, as the driver's own kernels: one work-item a texel writes the colour at its coordinates.
// Images that kernels cannot write in their own format are written through an alias over the same storage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cl/context.h"
#include "cl/host_command.h"
#include "cl/image.h"
#include "cl/image_formats.h"
#include "cl/kernel.h"
#include "cl/kernel_launch.h"
#include "cl/program.h"
#include "cl/queue.h"

namespace quor {
namespace {

using Colour = std::array<float, 4>;

// The fill kernel of each image kind, and the dimensions of its range.
struct FillKind {
  MemKind kind;
  const char* name;
  uint32_t dimensions;
};
constexpr FillKind kFillKinds[] = {
    {MemKind::Image1d, "image1d", 1},
    {MemKind::Image1dBuffer, "image1d_buffer", 1},
    {MemKind::Image1dArray, "image1d_array", 2},
    {MemKind::Image2d, "image2d", 2},
    {MemKind::Image2dArray, "image2d_array", 3},
    {MemKind::Image3d, "image3d", 3},
};

// The three kinds of colour that an application gives, by the channel type of the image.
const char* colour_kind(ImageChannelType type) {
  switch (type) {
    case ImageChannelType::SignedInt8:
    case ImageChannelType::SignedInt16:
    case ImageChannelType::SignedInt32: return "int4";
    case ImageChannelType::UnsignedInt8:
    case ImageChannelType::UnsignedInt16:
    case ImageChannelType::UnsignedInt32: return "uint4";
    default: return "float4";
  }
}

// Images whose bytes are stored under another channel order, and the change of colour that goes with it.
struct Alias {
  ImageChannelOrder order;
  ImageChannelOrder stored;
  bool to_srgb;  // Else the alpha moves to the first component.
};
constexpr Alias kAliases[] = {
    {ImageChannelOrder::sRGBx, ImageChannelOrder::RGBx, true},
    {ImageChannelOrder::sRGB, ImageChannelOrder::RGB, true},
    {ImageChannelOrder::sRGBA, ImageChannelOrder::RGBA, true},
    {ImageChannelOrder::sBGRA, ImageChannelOrder::BGRA, true},
    {ImageChannelOrder::A, ImageChannelOrder::R, false},
};

}  // namespace

Colour qcl_colour_linear_to_srgb(const Colour& colour) {
  constexpr double kScale = 1.0549999997019768, kBias = 0.054999999701976776;
  constexpr float kLinearEnd = 0.0031308f, kLinearSlope = 12.92f, kExponent = 0.41666666f;
  Colour out = colour;
  for (size_t channel = 0; channel < 3; ++channel) {
    float value = std::isnan(colour[channel]) ? 0.0f : std::clamp(colour[channel], 0.0f, 1.0f);
    out[channel] = value < kLinearEnd ? value * kLinearSlope
                                      : static_cast<float>(std::fma(kScale, std::pow(value, kExponent), -kBias));
  }
  return out;
}

Colour qcl_colour_alpha_to_red(const Colour& colour) { return {colour[3], colour[1], colour[2], colour[0]}; }

qcl_status qcl_command_queue_enqueue_fill_image(qcl_command_queue& queue, qcl_mem_object& image, const void* colour,
                                                const size_t* origin, const size_t* region, uint32_t wait_count,
                                                const cl_event* wait_list, cl_event* event_out) {
  if (event_out) *event_out = nullptr;
  const auto fill = std::ranges::find(kFillKinds, image.kind, &FillKind::kind);
  if (fill == std::end(kFillKinds)) return QCL_INVALID_MEM_OBJECT;
  // A depth image's colour is one float.
  uint8_t given[sizeof(Colour)] = {};
  std::memcpy(given, colour, image.format.order == ImageChannelOrder::Depth ? sizeof(float) : sizeof given);
  ImageChannelOrder stored = image.format.order;
  if (image.format.type == ImageChannelType::UnormInt8)
    for (const Alias& alias : kAliases) {
      if (alias.order != image.format.order) continue;
      Colour value;
      std::memcpy(value.data(), given, sizeof value);
      value = alias.to_srgb ? qcl_colour_linear_to_srgb(value) : qcl_colour_alpha_to_red(value);
      std::memcpy(given, value.data(), sizeof given);
      stored = alias.stored;
    }
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* target = &image;
  if (stored != image.format.order) {
    target = qcl_image_create_view(image, stored, image.flags, status);
    if (!target) return status;
  } else {
    qcl_retain(image);
  }
  char name[sizeof "fill_image1d_buffer_float4"];
  std::snprintf(name, sizeof name, "fill_%s_%s", fill->name, colour_kind(image.format.type));
  qcl_kernel* kernel = qcl_context_get_builtin_kernel(*queue.context, name, status);
  if (kernel) {
    const cl_mem handle = qcl_handle<cl_mem>(target);
    status = qcl_kernel_set_arg(*kernel, 0, sizeof handle, &handle);
    if (!status) status = qcl_kernel_set_arg(*kernel, 1, sizeof given, given);
    if (!status)
      status = qcl_command_queue_enqueue_kernel(queue, *kernel, qcl_command_type::FillImage, fill->dimensions, origin,
                                                region, nullptr, wait_count, wait_list, event_out);
    qcl_release(kernel);
  }
  // The launch holds the image it writes.
  qcl_release(target);
  return status;
}

}  // namespace quor
