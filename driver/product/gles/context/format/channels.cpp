// The sizes and types of a format's channels, and the rules of glCopyTex* that compare them.
#include "gles/context/format/format.h"

namespace quor {
namespace {

using gpu::ChannelKind;

constexpr unsigned kStencilBits = 8;
constexpr unsigned kSharedExponentMantissaBits = 9;
constexpr unsigned kSharedExponentChannels = 3;  // Red, green and blue share the exponent; there is no alpha.
constexpr FormatComponent kColorComponents[] = {FormatComponent::Red, FormatComponent::Green, FormatComponent::Blue,
                                                FormatComponent::Alpha};

// Decides from the row's flags whether a component can exist at all. An external format has the
// empty row, so colour and alpha are let through here and its word settles them later, while depth
// and stencil are refused.
bool may_have(gles_format format, FormatComponent component) {
  switch (component) {
    case FormatComponent::Depth: return format.has(FormatFlag::Depth);
    case FormatComponent::Stencil: return format.has(FormatFlag::Stencil);
    case FormatComponent::Alpha: return format.is_external() || format.has(FormatFlag::HasAlpha);
    default: return format.is_external() || format.has(FormatFlag::Color);
  }
}

// The word's channel that holds a component other than stencil: depth is in the first.
unsigned channel_index(FormatComponent component) {
  // Red to Alpha have the values 0 to 3, which are also the word's channel numbers. Stencil would
  // give 5, beyond the four channels, so callers must deal with it before they come here.
  return component == FormatComponent::Depth ? 0 : to_underlying(component);
}

cobj_channel_info channel_of(gles_format format, FormatComponent component) {
  return cobj_format_get_info(format.word).channels[channel_index(component)];
}

}  // namespace

unsigned gles_format_channel_bits(cobj_pixel_format word, unsigned channel) {
  if (cobj_format_is_yuv(word)) return 0;
  if (gles_format_is_rgb9e5(word)) return channel < kSharedExponentChannels ? kSharedExponentMantissaBits : 0;
  return cobj_format_get_info(word).channels[channel].width;
}

unsigned gles_format_component_bits(gles_format format, FormatComponent component) {
  if (!may_have(format, component)) return 0;
  if (component == FormatComponent::Stencil) return format.is_yuv() ? 0 : kStencilBits;
  return gles_format_channel_bits(format.word, channel_index(component));
}

ComponentClass gles_format_channel_class(gles_format format, FormatComponent component) {
  if (!may_have(format, component)) return ComponentClass::None;
  if (component == FormatComponent::Stencil) return ComponentClass::Uint;
  if (format.is_yuv()) return ComponentClass::Unorm;
  // Linear ASTC blocks decode to half floats by default and sRGB ones to eight-bit normalised
  // values, so the class follows the encoding and not the word's channel kinds.
  if (cobj_format_is_astc(format.word)) return format.is_srgb() ? ComponentClass::Unorm : ComponentClass::Float;
  if (gles_format_is_rgb9e5(format.word)) return ComponentClass::Float;
  switch (channel_of(format, component).kind) {
    case ChannelKind::Unorm:
    case ChannelKind::TileDithered:
    case ChannelKind::TileUndithered: return ComponentClass::Unorm;
    case ChannelKind::Snorm: return ComponentClass::Snorm;
    case ChannelKind::Uint: return ComponentClass::Uint;
    case ChannelKind::Sint: return ComponentClass::Sint;
    case ChannelKind::Float: return ComponentClass::Float;
    default: return ComponentClass::None;
  }
}

// The order of the list decides the answer: a format with red is described by red, one without it
// by alpha, and a packed depth-stencil format by its depth and not by the Uint of its stencil.
ComponentClass gles_format_component_class(gles_format format) {
  using enum FormatComponent;
  for (FormatComponent component : {Red, Alpha, Depth, Stencil}) {
    ComponentClass found = gles_format_channel_class(format, component);
    if (found != ComponentClass::None) return found;
  }
  return ComponentClass::None;
}

GLenum gles_component_class_enum(ComponentClass component_class) {
  // Indexed by ComponentClass, so the entries must keep the order of its enumerators: Float is 3
  // and gives GL_FLOAT.
  constexpr GLenum kEnums[] = {GL_NONE,  GL_UNSIGNED_NORMALIZED, GL_SIGNED_NORMALIZED,
                               GL_FLOAT, GL_UNSIGNED_INT,        GL_INT};
  return kEnums[to_underlying(component_class)];
}

// Goes through the colour components that the destination stores and asks the source for the same
// class in each. Channels that only the source has are dropped. GL_RGBA8 to GL_RGB565 thus passes
// when sizes may differ, as alpha is not wanted, but is otherwise refused at red, with 8 bits
// against 5.
bool gles_check_copy_tex_formats(gles_context& ctx, gles_format source, gles_format destination,
                                 bool sizes_may_differ) {
  auto refuse = [&](Message message) { return gles_refuse(ctx, GL_INVALID_OPERATION, message); };
  // Blocks are written whole by an upload, never texel by texel from a framebuffer.
  if (destination.has(FormatFlag::Compressed)) return refuse(Message::CopyTypesDiffer);
  // No unsized internal format stands for ten-bit channels.
  if (source.code == FormatCode::Rgb10A2 && destination.word.code() != source.word.code())
    return refuse(Message::CopyTypesDiffer);

  GLenum base_format = destination.row().base_format;
  // Green and blue of a luminance texture repeat its red, so a source that has only red can still
  // fill it.
  bool replicates_red = base_format == GL_LUMINANCE || base_format == GL_LUMINANCE_ALPHA;
  for (FormatComponent component : kColorComponents) {
    unsigned wanted_bits = gles_format_component_bits(destination, component);
    bool is_replica = replicates_red && (component == FormatComponent::Green || component == FormatComponent::Blue);
    if (wanted_bits == 0 || is_replica) continue;
    unsigned source_bits = gles_format_component_bits(source, component);
    if (source_bits == 0) return refuse(Message::CopyFromMissingChannel);
    if (gles_format_channel_class(source, component) != gles_format_channel_class(destination, component)) {
      return refuse(Message::CopyTypesDiffer);
    }
    if (!sizes_may_differ && source_bits != wanted_bits) return refuse(Message::CopySizesDiffer);
  }
  // A depth or stencil destination wants no colour bits, so the loop skips each component without
  // a refusal, and it is caught here. An external destination ends here too, since its empty row
  // has neither flag.
  if (!destination.has(FormatFlag::Color) && !destination.has(FormatFlag::HasAlpha))
    return refuse(Message::CopyFromMissingChannel);
  // A copy does not convert between linear and sRGB. The refusal raises the error and yields
  // false, which becomes the result.
  return source.is_srgb() == destination.is_srgb() || refuse(Message::CopyEncodingsDiffer);
}

}  // namespace quor
