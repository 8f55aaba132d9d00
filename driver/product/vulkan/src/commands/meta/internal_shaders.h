// The fragment shaders of the back-end's own draws: attachment loads and clears inside the tile buffer, resolves,
// clears of YCbCr and many targets, and copies that memory cannot do. Each is GLSL ES 3.10 text made from an operation
// kind, one key record that describes up to eight colour locations, and a sample code; generating only appends text,
// and the same inputs always give the same text.
//
//   kind color_load, slot 0 { unsigned integer, cleared inside the render area }
//     -> "layout(location = 0) out uvec4 fragColor0;"
//        "layout(binding = 0) uniform highp usampler2D sampler0;"
//        "if (<inside the render area>) { fragColor0 = clear_color0; } else { fragColor0 = textureLod(...); }"
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {

enum class internal_shader_kind : uint8_t {
  clear_colors = 0,
  depth_copy = 1,
  packed_depth_stencil_copy = 2,  // From an RGBA8 view of VK_FORMAT_D24_UNORM_S8_UINT.
  depth_stencil_copy = 3,
  stencil_copy = 4,
  color_load = 5,
  color_load_ms = 6,
  color_load_other = 7,  // The text of color_load under a key of its own.
  depth_load = 8,
  depth_load_ms = 9,
  depth_stencil_load = 10,
  depth_stencil_load_ms = 11,
  stencil_load = 12,
  stencil_load_ms = 13,
  packed_depth_stencil_load = 14,
  packed_depth_stencil_load_ms = 15,
  depth_copy_ms = 16,
  stencil_copy_ms = 17,
  depth_stencil_copy_ms = 18,
  packed_depth_stencil_copy_ms = 19,
  color_copy_float = 20,
  color_copy_float_image = 21,
  color_copy_convert = 22,
  color_copy_unsigned = 23,
  color_copy_unsigned_image = 24,
  color_copy_signed = 25,
  color_copy_signed_image = 26,
  depth_image_copy = 27,
  stencil_image_copy = 28,     // From the RGBA32I view of VK_FORMAT_D24_UNORM_S8_UINT.
  stencil_image_copy_s8 = 29,  // From the RGBA8I view of VK_FORMAT_S8_UINT.
  tile_resolve = 30,
  yuv_clear = 31,
  shader_resolve = 32,
};
inline constexpr unsigned kInternalShaderKinds = 33;

// How the tile buffer holds a colour location, for the resolve that reads its samples raw.
enum class raw_class : uint8_t {
  rgba16 = 0,
  rgba32 = 1,
  rg11b10 = 2,
  rgb9e5 = 3,
  ten_bit = 4,  // Ten-bit values in 16-bit containers, converted by the shader.
};

// The region mode of a slot: what happens inside the render area, where the attachment is loaded outside it.
namespace region_mode {
inline constexpr uint8_t load_everywhere = 0;
inline constexpr uint8_t depth_cleared = 1;  // Depth and stencil kinds: bits.
inline constexpr uint8_t stencil_cleared = 2;
inline constexpr uint8_t colour_cleared = 3;  // Colour kinds: the clear colour inside.
}  // namespace region_mode

// One colour location of a key record; kinds that touch depth or stencil use slot 0 only.
struct internal_shader_slot {
  raw_class raw = raw_class::rgba16;
  ComponentClass component = ComponentClass::Other;  // How the shader reads and writes the location.
  uint8_t region = region_mode::load_everywhere;     // 0 to 3.
  bool in_use = false;
  bool use_raw = false;  // The key takes the raw class instead of the component class.
  bool operator==(const internal_shader_slot&) const = default;
};

inline constexpr unsigned kInternalShaderSlots = 8;
struct internal_shader_key {
  std::array<internal_shader_slot, kInternalShaderSlots> slots{};
};

// A bounded text on the caller's stack. A source longer than kLongestInternalShader was cut, and serves no pipeline.
inline constexpr size_t kInternalShaderTextBytes = 5120;
inline constexpr size_t kLongestInternalShader = kInternalShaderTextBytes - 1;
struct internal_shader_source {
  uint64_t length = 0;  // What the text wants: may exceed what it holds.
  char text[kInternalShaderTextBytes] = {};

  bool complete() const { return length <= kLongestInternalShader; }
  std::string_view view() const { return {text, complete() ? size_t(length) : size_t(0)}; }
};

// Formats at the end of the text. A failed format sets the length to kInternalShaderTextBytes.
[[gnu::format(printf, 2, 3)]] void internal_shader_source_append(internal_shader_source& source, const char* format,
                                                                 ...);

raw_class format_raw_class(format_id id);

// Each generator appends the text of its kinds and nothing for any other; `key` may be null for the kinds that read
// none (1 to 4, 16 to 29), and reads as all slots unused elsewhere.
using internal_shader_generator = void (*)(internal_shader_kind kind, const internal_shader_key* key,
                                           uint8_t sample_code, internal_shader_source& source);
void gen_clear_colors(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_depth_stencil_copy(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_color_load(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_depth_load(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_depth_load_ms(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_depth_stencil_load(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_stencil_load(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_stencil_load_ms(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_depth_copy_ms(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_stencil_copy_ms(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_depth_stencil_copy_ms(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_packed_ds_copy_ms(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_color_copy(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_depth_stencil_image_copy(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_tile_resolve(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_yuv_clear(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);
void gen_shader_resolve(internal_shader_kind, const internal_shader_key*, uint8_t, internal_shader_source&);

// The generator of a kind.
internal_shader_generator internal_shader_generator_of(internal_shader_kind kind);
// Whether the kind's text depends on a key record.
bool internal_shader_reads_key(internal_shader_kind kind);

// Runs the kind's generator on an empty source.
void generate_internal_shader(internal_shader_kind kind, const internal_shader_key* key, uint8_t sample_code,
                              internal_shader_source& source);

}  // namespace quor::vulkan
