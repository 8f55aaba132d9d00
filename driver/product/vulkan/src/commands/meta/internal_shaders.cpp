/*
 * Writes the GLSL ES 3.10 text of the back-end's fragment shaders into a buffer the caller owns.
 * generate_internal_shader empties the buffer, finds the generator for the kind in a table and
 * lets it append piece by piece through internal_shader_source_append. Generators shared by
 * several kinds branch on the kind, and the key record tells them which outputs exist, of what
 * type, and where a clear replaces the load. Nothing reports an error directly: text that is too
 * long shows in the length, and a kind that no generator handles leaves the text empty.
 */
#include "vulkan/src/commands/meta/internal_shaders.h"

#include <algorithm>
#include <cstdarg>

#include "cutils/cstr.h"

namespace quor::vulkan {
namespace {

using Kind = internal_shader_kind;

// ---- Shared texts

// The render area is given in integer framebuffer coordinates, inclusive on both ends.
#define QUOR_INSIDE_RENDER_AREA                            \
  "\tif ((gl_FragPositionOXU.x >= render_area_min_x) &&\n" \
  "\t    (gl_FragPositionOXU.x <= render_area_max_x) &&\n" \
  "\t    (gl_FragPositionOXU.y >= render_area_min_y) &&\n" \
  "\t    (gl_FragPositionOXU.y <= render_area_max_y))\n"

// Appended with the slot number twice.
constexpr char kColourClearTest[] = QUOR_INSIDE_RENDER_AREA "\t{\n\t\tfragColor%d = clear_color%d;\n\t}\n\telse\n";
// Ends in `else`, so the text appended next has to be one statement; the generators follow it with
// the braces of the load. Fragments inside the render area are discarded and write nothing, and
// those outside it run the load.
constexpr char kDiscardTest[] = QUOR_INSIDE_RENDER_AREA "\t{\n\t\tdiscard;\n\t}\n\telse\n";
// Placed after the load block, without an `else`: the load runs everywhere and this then
// overwrites depth inside the render area, which leaves the loaded stencil in place.
constexpr char kDepthClearTail[] = QUOR_INSIDE_RENDER_AREA "\t{\n\t\tgl_FragDepth = clear_depth;\n\t}\n";
// The counterpart for stencil: the loaded depth survives and stencil is overwritten inside the
// render area.
constexpr char kStencilClearTail[] = QUOR_INSIDE_RENDER_AREA "\t{\n\t\tgl_FragStencil = clear_stencil;\n\t}\n";
#undef QUOR_INSIDE_RENDER_AREA

// Under std140 these six scalars sit at bytes 0, 4, 8, 12, 16 and 20, and the data bound here has
// to follow that order. Depth-only and stencil-only loads declare the whole block too, so one
// layout serves them all. Binding 0 does not clash with the sampler at binding 0, since GLSL ES
// numbers uniform blocks and samplers separately.
constexpr char kDepthStencilBlock[] =
    "layout(binding = 0, std140) uniform clear {\n\tint render_area_min_x;\n\tint render_area_min_y;\n"
    "\tint render_area_max_x;\n\tint render_area_max_y;\n\tfloat clear_depth;\n\tint clear_stencil;\n};\n";

constexpr char kTexcoordDeclaration[] = "in vec2 texcoord;\n";
// texelFetch takes whole texel numbers, so the multisampled depth and stencil loads need texcoord
// in texels: 3.5 becomes 3.
constexpr char kIntegerCoordinate[] = "ivec2(floor(texcoord))";
// Used by the shader that fetches from two samplers, so that the coordinate is worked out once; it
// goes with the name kIntegerCoordinateName.
constexpr char kIntegerCoordinateDeclaration[] = "        ivec2 itexcoord = ivec2(floor(texcoord));\n";
constexpr char kIntegerCoordinateName[] = "itexcoord";
constexpr char kMainOpen[] = "void main()\n{\n";
constexpr char kMainClose[] = "}\n";

// The input is called tex_coord here, not texcoord as in the depth and stencil shaders, and
// kPerSampleCoordinates relies on that name.
constexpr char kColourLoadHeader[] =
    "#version 310 es\n#extension GL_OXU_increased_rt : enable\n#extension GL_OES_sample_variables : enable\n"
    "#extension GL_OES_shader_multisample_interpolation : enable\n"
    "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
    "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\nsample in vec2 tex_coord;\n";

// An offset of zero evaluates the coordinate at the pixel's centre instead of at the sample's
// position, so the samples of one pixel agree on the texel and differ only in which sample they
// fetch.
constexpr char kPerSampleCoordinates[] =
    "\tvec2 iao_coords = interpolateAtOffset(tex_coord, vec2(0.0));\n"
    "\tivec2 tex_coord_2dms = ivec2(iao_coords);\n";

// The RGBA8 view of VK_FORMAT_D24_UNORM_S8_UINT holds depth in red (low byte), green and blue (high byte) and stencil
// in alpha; 0.99609381 is 255/256.
#define QUOR_PACKED_DEPTH_STENCIL                                                         \
  "gl_FragDepth = v.r * 255.0 / 16777216.0 + v.g * 255.0 / 65536.0 + v.b * 0.99609381;\n" \
  "%sgl_FragStencil = int(v.a * 255.0 + 0.5);\n"

const internal_shader_key kNoKey{};

// Gives generators a record to read in any case, so they need no null test: a null key behaves
// like a record whose slots hold their defaults. The result may refer to the static kNoKey, which
// lives as long as the program.
const internal_shader_key& key_or_none(const internal_shader_key* key) { return key ? *key : kNoKey; }

// Has to agree with sampler_type, because GLSL ES 3.10 does not convert between integer and float
// vectors: a fetch from an isampler2D yields an ivec4 and needs an ivec4 output.
const char* value_type(ComponentClass component) {
  switch (component) {
    case ComponentClass::SignedInteger: return "ivec4";
    case ComponentClass::UnsignedInteger: return "uvec4";
    case ComponentClass::Other: break;
  }
  return "vec4";
}

// The callers add "MS" to the result for multisampled sources, which turns isampler2D into
// isampler2DMS.
const char* sampler_type(ComponentClass component) {
  switch (component) {
    case ComponentClass::SignedInteger: return "isampler2D";
    case ComponentClass::UnsignedInteger: return "usampler2D";
    case ComponentClass::Other: break;
  }
  return "sampler2D";
}

bool any_in_use(const internal_shader_key& key) {
  return std::ranges::any_of(key.slots, &internal_shader_slot::in_use);
}

// Calls `visit(slot number, slot)` for each slot in use, in order.
template <typename Visit>
void for_each_slot(const internal_shader_key& key, Visit visit) {
  for (unsigned i = 0; i < kInternalShaderSlots; ++i) {
    // The slot number is passed as an int because the visitors hand it on to %d and %i, which
    // expect one.
    if (key.slots[i].in_use) visit(int(i), key.slots[i]);
  }
}

// ---- Formats

struct RawClassRow {
  VkFormat format;
  raw_class raw;
};
// Lists the formats that are not resolved as rgba16, the answer for everything absent from this
// table. The 32-bit float formats share one class whatever their channel count.
constexpr RawClassRow kRawClasses[] = {
    {VK_FORMAT_R32_SFLOAT, raw_class::rgba32},
    {VK_FORMAT_R32G32_SFLOAT, raw_class::rgba32},
    {VK_FORMAT_R32G32B32_SFLOAT, raw_class::rgba32},
    {VK_FORMAT_R32G32B32A32_SFLOAT, raw_class::rgba32},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, raw_class::rg11b10},
    {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, raw_class::rgb9e5},
    {VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16, raw_class::ten_bit},
};

}  // namespace

// Appends printf-style and, like snprintf, counts the characters that were wanted even when they
// do not fit. Once the text outgrows the buffer, later calls write nothing but still add to the
// length, so a caller can check once at the end instead of after every append. Fixed texts go
// through "%s" unless they are meant as a format, so that a percent sign in them is not taken for
// a conversion.
void internal_shader_source_append(internal_shader_source& source, const char* format, ...) {
  // Falls to 0 once the text is too long, which also keeps the unsigned subtraction from wrapping
  // round.
  size_t room = source.length <= kLongestInternalShader ? kInternalShaderTextBytes - source.length : 0;
  // The length may already be past the buffer, so it is clamped before the pointer is formed; a
  // pointer beyond the array's end would be undefined even if unused.
  char* end = source.text + std::min<uint64_t>(source.length, kInternalShaderTextBytes);
  va_list arguments;
  va_start(arguments, format);
  // With no room left this is a measuring call: a null destination of size 0.
  int wanted = cutils_cstr_vsnprintf(room ? end : nullptr, room, format, arguments);
  va_end(arguments);
  if (wanted < 0) {
    // A formatting failure is recorded as a full buffer, so that the text counts as too long and
    // not as a shorter but valid shader.
    source.length = kInternalShaderTextBytes;
    return;
  }
  source.length += uint64_t(wanted);
}

// Scans the short table and compares after conversion to the back-end's own format id; an unlisted
// format falls through to rgba16.
raw_class format_raw_class(format_id id) {
  for (const RawClassRow& row : kRawClasses) {
    if (format_id_of(row.format) == id) return row.raw;
  }
  return raw_class::rgba16;
}

// ---- Generators

void gen_clear_colors(Kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  const internal_shader_key& key = key_or_none(key_record);
  internal_shader_source_append(source,
                                "#version 310 es\n#extension GL_OXU_increased_rt : enable\nprecision highp int;\n"
                                "precision highp float;\n\n");
  // An empty uniform block is not valid GLSL, so with no slot in use the block is left out and
  // main stays empty.
  bool used = any_in_use(key);
  if (used) internal_shader_source_append(source, "layout( binding=0, std140 ) uniform clear_colors {\n");
  // Only slots in use get a member, so the colours are packed in slot order: with slots 0 and 2 in
  // use, clear_color_2 sits at byte 16, not 32. The block in gen_color_load differs, as it
  // reserves room for every slot.
  for_each_slot(key, [&](int i, const internal_shader_slot& slot) {
    internal_shader_source_append(source, "%s clear_color_%i;\n", value_type(slot.component), i);
  });
  if (used) internal_shader_source_append(source, "};\n");
  for_each_slot(key, [&](int i, const internal_shader_slot& slot) {
    internal_shader_source_append(source, "layout(location = %i) out %s fragColor%i;\n", i, value_type(slot.component),
                                  i);
  });
  internal_shader_source_append(source, "%s", kMainOpen);
  for_each_slot(key, [&](int i, const internal_shader_slot&) {
    internal_shader_source_append(source, "\tfragColor%i = clear_color_%i;\n", i, i);
  });
  internal_shader_source_append(source, "%s", kMainClose);
}

// Serves four kinds that differ in the samplers declared and the outputs written: depth, stencil,
// both, or both out of one packed view.
void gen_depth_stencil_copy(Kind kind, const internal_shader_key*, uint8_t, internal_shader_source& source) {
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_OXU_framebuffer_write : enable\n"
      "#extension GL_OES_shader_multisample_interpolation : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\nin vec2 texcoord;\n");
  if (kind == Kind::packed_depth_stencil_copy) {
    // The last argument fills the %s inside the packed text, which is the indentation of its
    // second line. For blue byte 128 with red and green 0, v.b is 128 / 255 and depth becomes 128
    // / 256 = 0.5. Alpha byte 7 gives int(7.5) = 7; the added 0.5 keeps a value just under 7 from
    // truncating to 6.
    internal_shader_source_append(source,
                                  "layout(binding = 0) uniform highp sampler2D uniform_sampler;\nvoid main()\n{\n"
                                  "  vec4 v = texture(uniform_sampler, texcoord).rgba;\n  " QUOR_PACKED_DEPTH_STENCIL
                                  "}",
                                  "  ");
    return;
  }
  bool depth = kind == Kind::depth_copy || kind == Kind::depth_stencil_copy;
  bool stencil = kind == Kind::depth_stencil_copy || kind == Kind::stencil_copy;
  if (depth) internal_shader_source_append(source, "layout(binding = 0) uniform highp sampler2D depth_sampler;\n");
  if (stencil) {
    // Stencil moves to binding 1 when depth holds binding 0 and takes binding 0 when it is alone.
    internal_shader_source_append(source, "layout(binding = %d) uniform highp isampler2D stencil_sampler;\n",
                                  depth ? 1 : 0);
  }
  internal_shader_source_append(source, "%s", kMainOpen);
  if (depth) internal_shader_source_append(source, "gl_FragDepth = texture(depth_sampler, texcoord).x;\n");
  if (stencil) internal_shader_source_append(source, "gl_FragStencil = texture(stencil_sampler, texcoord).x;\n");
  internal_shader_source_append(source, "%s", kMainClose);
}

// Writes one output and one sampler per slot in use, both numbered after the slot, so the texture
// for location 3 belongs at binding 3. The sampler type and the fetch follow the kind, the value
// types follow the slot's component class, and the region decides whether a clear test goes in
// front of the load.
void gen_color_load(Kind kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  const internal_shader_key& key = key_or_none(key_record);
  bool per_sample = kind == Kind::color_load_ms;
  const char* suffix = per_sample ? "MS" : "";
  internal_shader_source_append(source, "%s", kColourLoadHeader);
  bool clears = false;
  for_each_slot(key, [&](int i, const internal_shader_slot& slot) {
    internal_shader_source_append(source, "layout(location = %d) out %s fragColor%d;\n", i, value_type(slot.component),
                                  i);
    internal_shader_source_append(source, "layout(binding = %d) uniform highp %s%s sampler%d;\n", i,
                                  sampler_type(slot.component), suffix, i);
    clears |= slot.region == region_mode::colour_cleared;
  });
  if (clears) {
    // Always eight colours, so that the block's layout does not depend on the slots in use.
    internal_shader_source_append(source, "layout(binding = 0, std140) uniform clear {\n");
    // An unused slot still takes its 16 bytes, as vec4, ivec4 and uvec4 are the same size under
    // std140. The colour of slot i is therefore at byte 16 * i and the render area starts at byte
    // 8 * 16 = 128.
    for (unsigned i = 0; i < kInternalShaderSlots; ++i) {
      internal_shader_source_append(source, "\t%s clear_color%d;\n", value_type(key.slots[i].component), int(i));
    }
    internal_shader_source_append(source,
                                  "\tint render_area_min_x;\n\tint render_area_min_y;\n\tint render_area_max_x;\n"
                                  "\tint render_area_max_y;\n};\n");
  }
  internal_shader_source_append(source, "%s", kMainOpen);
  if (per_sample) internal_shader_source_append(source, "%s", kPerSampleCoordinates);
  for_each_slot(key, [&](int i, const internal_shader_slot& slot) {
    // Passed as the format itself, since it contains the two slot numbers. It ends in `else`,
    // which binds to the braces appended next: the clear colour inside the render area, the load
    // outside. Without the test the same braces are a plain block.
    if (slot.region == region_mode::colour_cleared) internal_shader_source_append(source, kColourClearTest, i, i);
    internal_shader_source_append(source, "\t{\n");
    // gl_SampleID makes the shader run once per sample, so each sample receives its own source
    // value. The plain variant instead looks up level 0 explicitly.
    if (per_sample) {
      internal_shader_source_append(source, "\t\tfragColor%d = texelFetch(sampler%d, tex_coord_2dms, gl_SampleID);\n",
                                    i, i);
    } else {
      internal_shader_source_append(source, "\t\tfragColor%d = textureLod( sampler%d, tex_coord,0.0);\n", i, i);
    }
    internal_shader_source_append(source, "\t}\n");
  });
  internal_shader_source_append(source, "%s", kMainClose);
}

// Loads depth from a single-sampled view. With the clear, the block supplies the render area for
// the test, and the test discards fragments inside that area, so depth written there earlier is
// kept; clear_depth itself is declared but not read.
void gen_depth_load(Kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  // Slot 0 carries the region for depth and stencil loads. Any value other than depth_cleared,
  // stencil_cleared included, gives the plain load.
  bool cleared = key_or_none(key_record).slots[0].region == region_mode::depth_cleared;
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_OES_shader_multisample_interpolation : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\nin vec2 texcoord;\n"
      "layout(binding = 0) uniform highp sampler2D uniform_sampler;\n%svoid main()\n{\n%s   {\n"
      "       gl_FragDepth = texture(uniform_sampler, texcoord).x;\n   }\n}",
      cleared ? kDepthStencilBlock : "", cleared ? kDiscardTest : "");
}

namespace {

// The per-sample depth load, with or without the render-area test.
void append_depth_load_ms(bool cleared, internal_shader_source& source) {
  // The arguments fill the text in order: coordinate input, uniform block, render-area test, texel
  // coordinate. The last two pieces before the coordinate are empty strings when nothing is
  // cleared, so the braces that follow stand alone.
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_OES_sample_variables : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\n"
      "%slayout(binding = 0) uniform highp sampler2DMS uniform_sampler;\n%s\nvoid main()\n{\n%s   {\n"
      "\t    gl_FragDepth = texelFetch(uniform_sampler, %s, gl_SampleID).x;\n   }\n}",
      kTexcoordDeclaration, cleared ? kDepthStencilBlock : "", cleared ? kDiscardTest : "", kIntegerCoordinate);
}

// The stencil twin of append_depth_load_ms, shared by the load and the copy. It reads through an
// integer sampler because gl_FragStencil is an int.
void append_stencil_load_ms(bool cleared, internal_shader_source& source) {
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_OXU_framebuffer_write : enable\n#extension GL_OES_sample_variables : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\n"
      "%slayout(binding = 0) uniform highp isampler2DMS uniform_sampler;\n%s\nvoid main()\n{\n%s   {\n"
      "       gl_FragStencil = texelFetch(uniform_sampler, %s, gl_SampleID).x;\n   }\n}",
      kTexcoordDeclaration, cleared ? kDepthStencilBlock : "", cleared ? kDiscardTest : "", kIntegerCoordinate);
}

// The pieces of text a combined load needs for its clears: `block` goes before main, `head` in
// front of the braces of the load and `tail` after them. The defaults are empty strings and not
// null, because each is printed with %s; a default object therefore means a load of the whole
// area.
struct DepthStencilRegion {
  const char* block = "";
  const char* head = "";
  const char* tail = "";
};

// Chooses how a combined load treats the render area. If one aspect is cleared, the fragment must
// still write the other, so it cannot be discarded: both are loaded and the tail then overwrites
// the cleared one. A fragment at a pixel inside the area with depth cleared to 1.0 thus writes
// depth 1.0 and the loaded stencil.
DepthStencilRegion depth_stencil_region(uint8_t region) {
  switch (region) {
    case region_mode::load_everywhere: return {};
    case region_mode::depth_cleared: return {kDepthStencilBlock, "", kDepthClearTail};
    case region_mode::stencil_cleared: return {kDepthStencilBlock, "", kStencilClearTail};
    // With both aspects cleared there is nothing to load inside the area, so discarding there is
    // enough and no tail is needed.
    case region_mode::depth_cleared | region_mode::stencil_cleared: return {kDepthStencilBlock, kDiscardTest, ""};
    // Any other value declares the block but adds no test, so the load covers the whole area.
    default: return {kDepthStencilBlock, "", ""};
  }
}

// Fetches depth from binding 0 and stencil from binding 1 at the same texel and sample, then lets
// the region's tail replace one of them. The tail has to come last, since the later write to an
// output wins.
void append_depth_stencil_load_ms(const DepthStencilRegion& region, internal_shader_source& source) {
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_OXU_framebuffer_write : enable\n#extension GL_OES_sample_variables : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\n"
      "%slayout(binding = 0) uniform highp sampler2DMS depth_sampler;\n"
      "layout(binding = 1) uniform highp isampler2DMS stencil_sampler;\n%s\nvoid main()\n{\n%s\t{\n"
      "%s\t\tgl_FragDepth = texelFetch(depth_sampler, %s, gl_SampleID).x;\n"
      "\t\tgl_FragStencil = texelFetch(stencil_sampler, %s, gl_SampleID).x;\n\t}\n\n%s}",
      kTexcoordDeclaration, region.block, region.head, kIntegerCoordinateDeclaration, kIntegerCoordinateName,
      kIntegerCoordinateName, region.tail);
}

// One fetch supplies both aspects, so the coordinate is written in place instead of through a
// variable. The argument "\t\t" is the indentation expected inside the packed text and has to sit
// between the coordinate and the tail.
void append_packed_depth_stencil_load_ms(const DepthStencilRegion& region, internal_shader_source& source) {
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_OES_sample_variables : enable\n#extension GL_OXU_framebuffer_write : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\n"
      "%slayout(binding = 0) uniform highp sampler2DMS uniform_sampler;\n%s\nvoid main()\n{\n%s\t{\n"
      "\t\tvec4 v = texelFetch(uniform_sampler, %s, gl_SampleID).rgba;\n\t\t" QUOR_PACKED_DEPTH_STENCIL "\t}\n\n%s}",
      kTexcoordDeclaration, region.block, region.head, kIntegerCoordinate, "\t\t", region.tail);
}

}  // namespace

void gen_depth_load_ms(Kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  append_depth_load_ms(key_or_none(key_record).slots[0].region == region_mode::depth_cleared, source);
}

// Produces the same text as a multisampled depth load with no clear. It is a separate kind, so it
// is cached under a key of its own.
void gen_depth_copy_ms(Kind, const internal_shader_key*, uint8_t, internal_shader_source& source) {
  append_depth_load_ms(false, source);
}

// Follows gen_depth_load with an integer sampler and the stencil output. The test applies when the
// region is exactly stencil_cleared, and it discards inside the render area.
void gen_stencil_load(Kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  bool cleared = key_or_none(key_record).slots[0].region == region_mode::stencil_cleared;
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_OES_sample_variables : enable\n#extension GL_OXU_framebuffer_write : enable\n"
      "#extension GL_OES_shader_multisample_interpolation : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\nin vec2 texcoord;\n"
      "layout(binding = 0) uniform highp isampler2D uniform_sampler;\n%s\nvoid main()\n{\n%s   {\n"
      "       gl_FragStencil = texture(uniform_sampler, texcoord).x;\n   }\n}",
      cleared ? kDepthStencilBlock : "", cleared ? kDiscardTest : "");
}

void gen_stencil_load_ms(Kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  append_stencil_load_ms(key_or_none(key_record).slots[0].region == region_mode::stencil_cleared, source);
}

void gen_stencil_copy_ms(Kind, const internal_shader_key*, uint8_t, internal_shader_source& source) {
  append_stencil_load_ms(false, source);
}

// Works out the region's texts once and uses them for four kinds: separate or packed source,
// single-sampled or per-sample. The per-sample variants live in helpers because the multisampled
// copies use them too.
void gen_depth_stencil_load(Kind kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  DepthStencilRegion region = depth_stencil_region(key_or_none(key_record).slots[0].region);
  switch (kind) {
    case Kind::depth_stencil_load:
      internal_shader_source_append(
          source,
          "#version 310 es\n#extension GL_OXU_framebuffer_write : enable\n"
          "#extension GL_OES_shader_multisample_interpolation : enable\n"
          "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
          "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\nin vec2 texcoord;\n"
          "layout(binding = 0) uniform highp sampler2D depth_sampler;\n"
          "layout(binding = 1) uniform highp isampler2D stencil_sampler;\n%s\nvoid main()\n{\n%s\t{\n"
          "\t\tgl_FragDepth = texture(depth_sampler, texcoord).x;\n"
          "\t\tgl_FragStencil = texture(stencil_sampler, texcoord).x;\n\t}\n\n%s}",
          region.block, region.head, region.tail);
      return;
    case Kind::depth_stencil_load_ms: append_depth_stencil_load_ms(region, source); return;
    // Both aspects come out of one lookup, so a single sampler at binding 0 is enough, where
    // depth_stencil_load needs a second one at binding 1.
    case Kind::packed_depth_stencil_load:
      internal_shader_source_append(
          source,
          "#version 310 es\n#extension GL_OES_sample_variables : enable\n"
          "#extension GL_OXU_framebuffer_write : enable\n#extension GL_OES_shader_multisample_interpolation : "
          "enable\n#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
          "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\nin vec2 texcoord;\n"
          "layout(binding = 0) uniform highp sampler2D uniform_sampler;\n%s\nvoid main()\n{\n%s\t{\n"
          "\t\tvec4 v = texture(uniform_sampler, texcoord).rgba;\n\t\t" QUOR_PACKED_DEPTH_STENCIL "\t}\n\n%s}",
          region.block, region.head, "\t\t", region.tail);
      return;
    case Kind::packed_depth_stencil_load_ms: append_packed_depth_stencil_load_ms(region, source); return;
    // Appends nothing, which leaves the length at 0 after generate_internal_shader's reset;
    // get_internal_pipeline takes that as a failure.
    default: return;
  }
}

void gen_depth_stencil_copy_ms(Kind, const internal_shader_key*, uint8_t, internal_shader_source& source) {
  // The empty braces make a region with no block, head or tail, so the whole area is copied.
  append_depth_stencil_load_ms({}, source);
}

void gen_packed_ds_copy_ms(Kind, const internal_shader_key*, uint8_t, internal_shader_source& source) {
  append_packed_depth_stencil_load_ms({}, source);
}

// Fills one of three templates by kind: a texture lookup, a storage-image read, or a lookup
// followed by a format conversion. The types passed have to match one another, for instance
// usampler2D with a uvec4 output.
void gen_color_copy(Kind kind, const internal_shader_key*, uint8_t, internal_shader_source& source) {
  static constexpr char kFromTexture[] =
      "#version 310 es\n#extension GL_OES_shader_multisample_interpolation : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\n"
      "layout(binding = 0) uniform highp %s tex;\nin vec4 texcoord;\nlayout(location = 0) out highp %s fragColor;\n"
      "\nvoid main()\n{\n\tfragColor = texture(tex, texcoord.xy);\n}";
  // The placeholders are, in order, the image's format qualifier, the image type and the output
  // type. Truncating texcoord picks the texel, so it has to be in texels: 5.5 reads texel 5.
  static constexpr char kFromImage[] =
      "#version 310 es\n#extension GL_OES_shader_multisample_interpolation : enable\n"
      "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n"
      "layout(early_fragment_tests) in;\nprecision highp int;\nprecision highp float;\n"
      "layout(%s, location = 0, binding = 0) uniform highp readonly %s src_image;\nin vec2 texcoord;\n"
      "layout(location = 0) out %s fragColor;\nvoid main()\n{\n"
      "   fragColor = imageLoad(src_image, ivec2(texcoord));\n}";
  // The value read is converted as if stored in the first format of the block and loaded back in the second.
  static constexpr char kConverting[] =
      "#version 310 es\n#extension GL_OES_shader_multisample_interpolation : enable\n"
      "#extension GL_OXU_explicit_memory_access : require\n#extension GL_OXU_integer_fragment_position : enable\n"
      "#pragma disable_alpha_to_coverage\nlayout(early_fragment_tests) in;\nprecision highp int;\n"
      "precision highp float;\nlayout(binding = 0) uniform highp %s default_sampler;\n"
      "layout(std140, binding = 1) uniform default_uniform_block \n{\n  uint store_descriptor;\n"
      "  uint load_descriptor;\n}; \nin vec4 texcoord;\nlayout(location = 0) out highp %s fragColor;\n\n"
      "void main()\n{\n  highp %s s = texture(default_sampler, texcoord.xy);\n"
      "  fragColor = storeLoadConvertOXU(store_descriptor, load_descriptor, s);\n}";
  switch (kind) {
    case Kind::color_copy_float: internal_shader_source_append(source, kFromTexture, "sampler2D", "vec4"); return;
    case Kind::color_copy_unsigned: internal_shader_source_append(source, kFromTexture, "usampler2D", "uvec4"); return;
    case Kind::color_copy_signed: internal_shader_source_append(source, kFromTexture, "isampler2D", "ivec4"); return;
    case Kind::color_copy_float_image:
      internal_shader_source_append(source, kFromImage, "rgba32f", "image2D", "vec4");
      return;
    case Kind::color_copy_unsigned_image:
      internal_shader_source_append(source, kFromImage, "rgba32ui", "uimage2D", "uvec4");
      return;
    case Kind::color_copy_signed_image:
      internal_shader_source_append(source, kFromImage, "rgba32i", "iimage2D", "ivec4");
      return;
    case Kind::color_copy_convert:
      // Takes three types: the sampler, the output and the temporary that is handed to the
      // conversion.
      internal_shader_source_append(source, kConverting, "sampler2D", "vec4", "vec4");
      return;
    default: return;
  }
}

// One template covers the three kinds, with the output variable itself as a parameter. The image
// type has to match that output: a float image for gl_FragDepth and a signed integer one for
// gl_FragStencil, since only the first channel is read and assigned without a cast.
void gen_depth_stencil_image_copy(Kind kind, const internal_shader_key*, uint8_t, internal_shader_source& source) {
  static constexpr char kTemplate[] =
      "#version 310 es\n#extension GL_OES_shader_multisample_interpolation : enable\n"
      "#extension GL_OXU_framebuffer_write : enable\n#extension GL_OXU_integer_fragment_position : enable\n"
      "#pragma disable_alpha_to_coverage\nlayout(early_fragment_tests) in;\nprecision highp int;\n"
      "precision highp float;\nin vec2 texcoord;\n"
      "layout(%s, location = 0, binding = 0) uniform highp readonly %s uniform_image;\nvoid main()\n{\n"
      "\t%s = imageLoad(uniform_image, ivec2(texcoord)).x;\n}";
  switch (kind) {
    case Kind::depth_image_copy:
      internal_shader_source_append(source, kTemplate, "rgba32f", "image2D", "gl_FragDepth");
      return;
    case Kind::stencil_image_copy:
      internal_shader_source_append(source, kTemplate, "rgba32i", "iimage2D", "gl_FragStencil");
      return;
    // Differs from stencil_image_copy in the format qualifier alone: eight bits per channel
    // instead of 32.
    case Kind::stencil_image_copy_s8:
      internal_shader_source_append(source, kTemplate, "rgba8i", "iimage2D", "gl_FragStencil");
      return;
    default: return;
  }
}

// Averages the samples held in tile memory for each slot in use, through the read function that
// fits its raw class. Ten-bit slots are the exception: they convert sample 0 and ignore the
// others.
void gen_tile_resolve(Kind, const internal_shader_key* key_record, uint8_t sample_code,
                      internal_shader_source& source) {
  struct RawRead {
    // The type of the shader's output, which is also the type of the running sum; vec3 where the
    // stored format has no alpha.
    const char* type;
    const char* read;  // Null where the shader converts sample 0 instead.
  };
  // Indexed by the numeric value of raw_class, so the rows have to keep that enum's order and a
  // new class needs a row here.
  static constexpr RawRead kReads[] = {
      {"vec4", "tileBufferReadRGBA16OXU"},
      {"vec4", "tileBufferReadRGBA32OXU"},
      {"vec3", "tileBufferReadRG11B10OXU"},
      {"vec3", "tileBufferReadRGB9E5OXU"},
      {"uvec4", nullptr},
  };
  const internal_shader_key& key = key_or_none(key_record);
  auto read_of = [](const internal_shader_slot& slot) { return kReads[unsigned(slot.raw)]; };
  internal_shader_source_append(source,
                                "#version 310 es\n#extension GL_OXU_shader_framebuffer_fetch_raw_explicit : enable\n"
                                "#extension GL_OXU_increased_rt : enable\nprecision highp float;\n");
  bool converts = false;
  for_each_slot(key, [&](int i, const internal_shader_slot& slot) {
    internal_shader_source_append(source, "layout(location = %i) out %s color%i;\n", i, read_of(slot).type, i);
    // R<i>(j) adds sample j of location i.
    if (read_of(slot).read) {
      // The macro has no closing semicolon; the calls written into main supply it.
      internal_shader_source_append(source, "#define R%i(i) color%i += %s(%i, i)\n", i, i, read_of(slot).read, i);
    }
    converts |= slot.raw == raw_class::ten_bit;
  });
  // The helper C is written once, however many ten-bit slots there are, and left out when there
  // are none. It scales to 0..1023 and multiplies by 64 to move the value up six bits, so 1.0
  // becomes 1023 * 64 = 65472.
  if (converts) {
    // Ten-bit values in the top bits of 16-bit channels.
    internal_shader_source_append(source,
                                  "uvec4 C(mediump vec4 x){\n     x = clamp(x, vec4(0), vec4(1)) * 1023.0;\n"
                                  "     uvec4 tmp = uvec4(round(x));\n     return 64u * tmp; }\n");
  }
  internal_shader_source_append(source, "%s", kMainOpen);
  unsigned samples = sample_code_to_count(sample_code);
  // Printed with %f, which keeps six decimals: enough to be exact for powers of two up to 64
  // samples, where 1 / 64 is 0.015625.
  float scale = 1.0f / float(samples);
  for_each_slot(key, [&](int i, const internal_shader_slot& slot) {
    if (!read_of(slot).read) {
      internal_shader_source_append(source, "\tcolor%i = C(tileBufferReadRGBA16OXU(%i, 0));\n", i, i);
      // Leaves the visitor for this slot alone; the remaining slots are still written.
      return;
    }
    // The sum starts at zero because an output variable has no defined value before it is written.
    // With four samples, slot 0 becomes color0 = vec4(0), then R0(0);R0(1);R0(2);R0(3); and
    // finally color0 *= 0.250000.
    internal_shader_source_append(source, "color%i = %s(0);\n", i, read_of(slot).type);
    for (unsigned j = 0; j < samples; ++j) internal_shader_source_append(source, "R%i(%i);", i, int(j));
    internal_shader_source_append(source, "\ncolor%i *= %f;\n", i, double(scale));
  });
  internal_shader_source_append(source, "%s", kMainClose);
}

// Writes a shader with a single yuv output, so just the first slot in use matters, and of it only
// the component class.
void gen_yuv_clear(Kind, const internal_shader_key* key_record, uint8_t, internal_shader_source& source) {
  const internal_shader_key& key = key_or_none(key_record);
  auto first = std::ranges::find_if(key.slots, &internal_shader_slot::in_use);
  // With no slot in use there is no type to declare. The text stays empty and
  // get_internal_pipeline returns null for it.
  if (first == key.slots.end()) return;
  const char* type = value_type(first->component);
  internal_shader_source_append(
      source,
      "#version 310 es\n#extension GL_EXT_YUV_target : enable\nprecision highp int;\n"
      "precision highp float;\nlayout( binding=0, std140 ) uniform clear_colors {%s color;};\n"
      "layout(yuv) out %s fragColor;\nvoid main() {\n   fragColor = color;\n}\n",
      type, type);
}

// Resolves by fetching every sample of one texel from a multisampled texture, unlike
// gen_tile_resolve, which reads tile memory. Declarations follow gen_color_load, with output and
// sampler sharing the slot's number, but there is no clear test and the region is not read.
void gen_shader_resolve(Kind, const internal_shader_key* key_record, uint8_t sample_code,
                        internal_shader_source& source) {
  const internal_shader_key& key = key_or_none(key_record);
  internal_shader_source_append(source, "%s", kColourLoadHeader);
  for_each_slot(key, [&](int i, const internal_shader_slot& slot) {
    internal_shader_source_append(source, "layout(location = %d) out %s fragColor%d;\n", i, value_type(slot.component),
                                  i);
    internal_shader_source_append(source, "layout(binding = %d) uniform highp %s%s sampler%d;\n", i,
                                  sampler_type(slot.component), "MS", i);
  });
  internal_shader_source_append(source, "%s%s", kMainOpen, kPerSampleCoordinates);
  unsigned samples = sample_code_to_count(sample_code);
  for_each_slot(key, [&](int i, const internal_shader_slot&) {
    // Sample 0 is assigned, not added, which gives the output its first defined value; the loop
    // then begins at sample 1. For four samples this makes one assignment, three additions and a
    // division by 4.000000, and for one sample the loop adds nothing.
    internal_shader_source_append(source, "\tfragColor%d = texelFetch(sampler%d, tex_coord_2dms, %d);\n", i, i, 0);
    for (unsigned j = 1; j < samples; ++j) {
      internal_shader_source_append(source, "\tfragColor%d += texelFetch(sampler%d, tex_coord_2dms, %d);\n", i, i,
                                    int(j));
    }
    internal_shader_source_append(source, "\tfragColor%d = fragColor%d / %f;\n", i, i, double(samples));
  });
  internal_shader_source_append(source, "%s", kMainClose);
}

#undef QUOR_PACKED_DEPTH_STENCIL

// ---- Selection

namespace {

struct GeneratorRow {
  internal_shader_generator generate;
  // False for generators that ignore their key argument, so their text is the same whatever record
  // is passed. It has to change along with the generator.
  bool reads_key;
};
// The position of a row is the numeric value of its kind, so rows must stay in the enum's order.
// With too few rows the array would still compile and the last kinds would get a null generator.
constexpr std::array<GeneratorRow, kInternalShaderKinds> kGenerators = {{
    {gen_clear_colors, true},               // 0
    {gen_depth_stencil_copy, false},        // 1
    {gen_depth_stencil_copy, false},        // 2
    {gen_depth_stencil_copy, false},        // 3
    {gen_depth_stencil_copy, false},        // 4
    {gen_color_load, true},                 // 5
    {gen_color_load, true},                 // 6
    {gen_color_load, true},                 // 7
    {gen_depth_load, true},                 // 8
    {gen_depth_load_ms, true},              // 9
    {gen_depth_stencil_load, true},         // 10
    {gen_depth_stencil_load, true},         // 11
    {gen_stencil_load, true},               // 12
    {gen_stencil_load_ms, true},            // 13
    {gen_depth_stencil_load, true},         // 14
    {gen_depth_stencil_load, true},         // 15
    {gen_depth_copy_ms, false},             // 16
    {gen_stencil_copy_ms, false},           // 17
    {gen_depth_stencil_copy_ms, false},     // 18
    {gen_packed_ds_copy_ms, false},         // 19
    {gen_color_copy, false},                // 20
    {gen_color_copy, false},                // 21
    {gen_color_copy, false},                // 22
    {gen_color_copy, false},                // 23
    {gen_color_copy, false},                // 24
    {gen_color_copy, false},                // 25
    {gen_color_copy, false},                // 26
    {gen_depth_stencil_image_copy, false},  // 27
    {gen_depth_stencil_image_copy, false},  // 28
    {gen_depth_stencil_image_copy, false},  // 29
    {gen_tile_resolve, true},               // 30
    {gen_yuv_clear, true},                  // 31
    {gen_shader_resolve, true},             // 32
}};

}  // namespace

// Gives null for a value outside the table, so the caller has to test the result before calling
// it.
internal_shader_generator internal_shader_generator_of(internal_shader_kind kind) {
  return unsigned(kind) < kInternalShaderKinds ? kGenerators[unsigned(kind)].generate : nullptr;
}

// A kind outside the table counts as not reading a key.
bool internal_shader_reads_key(internal_shader_kind kind) {
  return unsigned(kind) < kInternalShaderKinds && kGenerators[unsigned(kind)].reads_key;
}

void generate_internal_shader(internal_shader_kind kind, const internal_shader_key* key, uint8_t sample_code,
                              internal_shader_source& source) {
  // Generators only append, so the reset is what lets a buffer be used again and makes a length of
  // 0 mean that nothing was generated.
  source.length = 0;
  // Leaves a valid empty string if no generator runs.
  source.text[0] = '\0';
  if (internal_shader_generator generate = internal_shader_generator_of(kind)) generate(kind, key, sample_code, source);
}

}  // namespace quor::vulkan
