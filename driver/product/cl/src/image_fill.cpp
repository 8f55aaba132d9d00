// Fills of images on the host: the colour becomes one texel of the image's format, which is repeated over the region.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cl/context.h"
#include "cl/host_command.h"
#include "cl/image.h"
#include "cl/image_formats.h"
#include "cl/queue.h"
#include "cobj/convert.h"

namespace quor {
namespace {

using Colour = std::array<float, 4>;

// The three kinds of colour that an application gives, by the channel type of the image.
qcl_image_format colour_format(ImageChannelType type) {
  switch (type) {
    case ImageChannelType::SignedInt8:
    case ImageChannelType::SignedInt16:
    case ImageChannelType::SignedInt32: return {ImageChannelOrder::RGBA, ImageChannelType::SignedInt32};
    case ImageChannelType::UnsignedInt8:
    case ImageChannelType::UnsignedInt16:
    case ImageChannelType::UnsignedInt32: return {ImageChannelOrder::RGBA, ImageChannelType::UnsignedInt32};
    default: return {ImageChannelOrder::RGBA, ImageChannelType::Float};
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
  qcl_image_format stored = image.format;
  uint8_t given[sizeof(Colour)];
  std::memcpy(given, colour, sizeof given);
  if (image.format.type == ImageChannelType::UnormInt8)
    for (const Alias& alias : kAliases) {
      if (alias.order != image.format.order) continue;
      Colour value;
      std::memcpy(value.data(), given, sizeof value);
      value = alias.to_srgb ? qcl_colour_linear_to_srgb(value) : qcl_colour_alpha_to_red(value);
      std::memcpy(given, value.data(), sizeof given);
      stored.order = alias.stored;
    }
  const qcl_image_format_row* from = qcl_image_format_find(colour_format(image.format.type));
  const qcl_image_format_row* to = qcl_image_format_find(stored);
  if (!from || !to) return QCL_IMAGE_FORMAT_NOT_SUPPORTED;
  const uint32_t element = qcl_image_element_size(image.format);
  if (element > kMaxPatternSize) return QCL_IMAGE_FORMAT_NOT_SUPPORTED;
  uint8_t texel[kMaxPatternSize] = {};
  const cobj_plane_map source = cobj_linear_plane(given, qcl_image_pixel_format(*from), sizeof given);
  const cobj_plane_map destination = cobj_linear_plane(texel, qcl_image_pixel_format(*to), element);
  if (cobj_converter_convert(destination, {0, 0, 0}, source, cobj_region{}) != CopyResult::Ok)
    return QCL_IMAGE_FORMAT_NOT_SUPPORTED;
  const qcl_image_span span = qcl_image_span_of(image, origin, region);
  const qcl_transfer_side side{
      .memory = &image, .offset = span.offset, .row_pitch = span.row_pitch, .slice_pitch = span.slice_pitch};
  qcl_host_command* command = qcl_host_command_create(*queue.context, qcl_host_fill, {}, side, span.bytes);
  if (!command) return QCL_OUT_OF_HOST_MEMORY;
  std::memcpy(command->pattern.data(), texel, element);
  command->pattern_size = element;
  return qcl_command_queue_enqueue_host(queue, command, qcl_command_type::FillImage, false, wait_count, wait_list,
                                        event_out);
}

}  // namespace quor
