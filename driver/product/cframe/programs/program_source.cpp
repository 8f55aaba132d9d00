// Writes the GLSL ES source of the frame manager's programs.
#include <cstdarg>

#include "cframe/programs/program_set.h"
#include "cutils/cstr.h"
#include "gpu/descriptors/framebuffer.h"
#include "gpu/descriptors/shader_words.h"

namespace quor {
namespace {

// The text of one program. A length past the last character that fits marks a source that was too long, or whose
// formatting failed: it gives no program.
struct cframe_shader_source {
  static constexpr size_t kCapacity = 4096;

  size_t length = 0;
  std::array<char, kCapacity> text = {};

  // The comparison is strict because the terminator needs a byte too: a length of exactly 4096
  // means that the last character was already dropped.
  bool is_whole() const { return length < kCapacity; }
};

// Appends the formatted text, as far as it fits.
[[gnu::format(printf, 2, 3)]] void cframe_internal_shader_format(cframe_shader_source& source, const char* format,
                                                                 ...) {
  // Once the source is too long the room stays 0 and length never drops back below the capacity.
  // The writers below can therefore append without checking, and cframe_program_source() tests the
  // result once at the end.
  size_t room = source.is_whole() ? cframe_shader_source::kCapacity - source.length : 0;
  va_list arguments;
  va_start(arguments, format);
  // The offset is held to the last byte so that the pointer stays inside the array even when
  // length has run past it.
  int written = cutils_cstr_vsnprintf(source.text.data() + std::min(source.length, cframe_shader_source::kCapacity - 1),
                                      room, format, arguments);
  va_end(arguments);
  // Adds the length that the text asked for, not what was stored: 4090 characters and a piece of
  // 10 give 4100, which is not whole. A negative result must not be added, as it would shorten the
  // source and hide the failure.
  source.length = written < 0 ? cframe_shader_source::kCapacity : source.length + written;
}

using Request = cframe_program_request;
using Source = cframe_shader_source;

// GLSL ES gives fragment shaders no default precision for float, so this has to come before any
// float declaration that names none, such as "in vec2 tex_coord".
constexpr const char* kHighPrecision = "precision highp int;\nprecision highp float;\n";
constexpr const char* kTypePrefixes[] = {"", "i", "u"};  // By OutputClass.
// Indexed by YuvMatrix, so the order must follow that enum. The strings are the conversion
// constants that GL_EXT_YUV_target defines for yuv_2_rgb.
constexpr const char* kMatrixNames[] = {"itu_601", "itu_601_full_range", "itu_709"};
// Indexed by TileReadFormat. The type serves both as the function's result and as the type of the
// output it is assigned to, so the two must agree; the packed format has three channels and
// therefore a vec3.
constexpr struct {
  const char* function;
  const char* type;
} kTileReads[] = {
    {"tileBufferReadRGBA16OXU", "vec4"}, {"tileBufferReadRGBA32OXU", "vec4"}, {"tileBufferReadRG11B10OXU", "vec3"}};
// Tied to the literal weight 0.25 in write_tile_resolve(): the weights add up to one only for four
// samples.
constexpr unsigned kResolvedSamples = 4;
// Must not exceed four, because both the save and the restore carry the words in a single uvec4.
constexpr unsigned kLocalStorageWords = gpu::LocalStorageMask::kBytesPerPixel / sizeof(uint32_t);
constexpr unsigned kNoIndex = UINT32_MAX;  // Of a sampler that is named alone.
constexpr size_t kSamplerNameSize = 32;

// The prefix goes on a target's output and on its sampler alike, as in "uvec4" and "usampler2D"
// for Unsigned. GLSL ES converts nothing implicitly, so a mismatch would not compile.
const char* prefix_of(const cframe_program_target& target) { return kTypePrefixes[to_underlying(target.output_class)]; }

// Passes on each enabled target's own index, without closing gaps: with targets 0 and 2 enabled,
// the indices are 0 and 2. A writer that calls it once for the declarations and again for the body
// meets the same targets in the same order.
template <typename Write>
void for_each_target(const Request& request, Write write) {
  for (unsigned index = 0; index < request.targets.size(); ++index) {
    if (request.targets[index].enabled) write(index, request.targets[index]);
  }
}

// The names "color" and "fragColor" carry no index, so a request may enable one target at most; a
// second would declare both names again. With no target enabled, only the depth output is left.
void write_clear(Source& source, const Request& request) {
  bool is_yuv = request.kind == ProgramKind::ClearYuv;
  cframe_internal_shader_format(
      source, "%s%s", is_yuv ? "#version 310 es\n#extension GL_EXT_YUV_target : enable\n" : "#version 300 es\n",
      kHighPrecision);
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    cframe_internal_shader_format(source, "uniform %svec4 color;\n", prefix_of(target));
    // The yuv qualifier takes the place of a location, so the target's index does not appear in a
    // YUV clear.
    if (is_yuv)
      cframe_internal_shader_format(source, "layout(yuv)");
    else
      cframe_internal_shader_format(source, "layout(location = %u)", index);
    cframe_internal_shader_format(source, " out %svec4 fragColor;\n", prefix_of(target));
  });
  if (request.writes_depth) cframe_internal_shader_format(source, "uniform float depth;\n");
  cframe_internal_shader_format(source, "\nvoid main() {\n");
  for_each_target(request, [&](unsigned, const cframe_program_target&) {
    cframe_internal_shader_format(source, "   fragColor = color;\n");
  });
  // Replaces the depth interpolated from the vertices, for values that the rectangle itself cannot
  // carry.
  if (request.writes_depth) cframe_internal_shader_format(source, "   gl_FragDepth = depth;\n");
  cframe_internal_shader_format(source, "}\n");
}

// ---- Copies

bool source_has_samples(const Request& request) {
  // The kind alone decides this, not the pattern: CopyColor with a pattern of four samples reads
  // an ordinary image in which the samples lie side by side.
  switch (request.kind) {
    case ProgramKind::CopyColorSamples:
    case ProgramKind::CopyDepthSamples:
    case ProgramKind::CopyStencilSamples:
    case ProgramKind::CopyDepthStencilSamples: return true;
    default: return false;
  }
}

// The order of the pieces is bound by the language: #version comes first, and the #extension lines
// must precede anything that is not a preprocessor directive, so the layout, the precisions and
// the input follow them.
void write_copy_head(Source& source, const Request& request, bool writes_color) {
  cframe_internal_shader_format(
      source,
      "#version 310 es\n#extension GL_OXU_framebuffer_write : enable\n#extension GL_OES_sample_variables : enable\n");
  // Unlike "enable", which only warns when the extension is missing, "require" makes the
  // compilation fail: the storage block could not be declared without it.
  if (request.restores_local_storage)
    cframe_internal_shader_format(source, "#extension GL_EXT_shader_pixel_local_storage : require\n");
  if (!request.uses_varying) {
    cframe_internal_shader_format(
        source, "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n");
    // Left out for the copies into depth and stencil: with early tests forced, the depth that the
    // shader writes would have no effect.
    if (writes_color) cframe_internal_shader_format(source, "layout(early_fragment_tests) in;\n");
  }
  cframe_internal_shader_format(source, "%s", kHighPrecision);
  if (request.uses_varying) cframe_internal_shader_format(source, "in vec2 tex_coord;\n");
}

// For an Unsigned target 2 of a CopyColorSamples request this gives "layout(location = 2) uniform
// highp usampler2DMS sampler2;". The "MS" must match the way write_lookup() ends its texelFetch,
// so both ask source_has_samples().
void write_sampler(Source& source, const Request& request, unsigned location, const char* prefix, const char* name,
                   unsigned index) {
  cframe_internal_shader_format(source, "layout(location = %u) uniform highp %ssampler2D%s%s", location, prefix,
                                source_has_samples(request) ? "MS " : " ", name);
  if (index != kNoIndex) cframe_internal_shader_format(source, "%u", index);
  cframe_internal_shader_format(source, ";\n");
}

// The expression that reads this fragment's texel from the sampler, which is named and, but for kNoIndex, numbered.
void write_lookup(Source& source, const Request& request, const char* sampler, unsigned index, bool samples_in_row) {
  char name[kSamplerNameSize];
  // Without an index the format uses only the first argument; the surplus one is ignored, as
  // printf rules allow.
  cutils_cstr_snprintf(name, sizeof(name), index == kNoIndex ? "%s" : "%s%u", sampler, index);
  unsigned samples_log2 = gpu::sample_count_log2(request.pattern);
  // The only lookup that goes through texture(), and so the only one that a linear filter can
  // affect. The coordinates are passed in texels, undivided, which the bound sampler has to allow
  // for.
  if (request.uses_varying && samples_log2 == 0) {
    cframe_internal_shader_format(source, "texture(%s, tex_coord)", name);
    return;
  }
  // Conversion to ivec2 cuts towards zero, so floor comes first: -0.25 must become texel -1, not
  // 0.
  cframe_internal_shader_format(source, "texelFetch(%s, %s", name,
                                request.uses_varying ? "ivec2(floor(tex_coord))" : "gl_FragPositionOXU");
  auto [block_width, block_height] = gpu::interleaved_block_size(samples_log2);
  // Every branch completes the texelFetch opened above. A single-sampled pattern ends with level 0
  // and does not mention gl_SampleID, whose use would make the shader run once per sample.
  if (samples_log2 == 0) {
    cframe_internal_shader_format(source, ", 0)");
  } else if (source_has_samples(request)) {
    cframe_internal_shader_format(source, ", gl_SampleID)");
  } else if (samples_in_row) {
    // Each pixel is widened to a run of its samples: with four, sample 2 of the fragment at (5, 3)
    // is texel (5 * 4 + 2, 3) = (22, 3).
    cframe_internal_shader_format(source, " * ivec2(%u, 1) + ivec2(gl_SampleID, 0), 0)", 1u << samples_log2);
  } else {
    // Each pixel is a block of texels, and the bits of the sample number alternate between the
    // axes: bits 0 and 2 form x, bits 1 and 3 form y. Sample 6 is binary 0110, so x = 2 and y = 1;
    // in blocks of 4 by 4, the fragment at (5, 3) reads texel (22, 13).
    cframe_internal_shader_format(
        source,
        " * ivec2(%u, %u) + (ivec2(gl_SampleID, gl_SampleID >> 1) & 1) + (ivec2(gl_SampleID >> "
        "1, gl_SampleID >> 2) & 2), 0)",
        unsigned(block_width), unsigned(block_height));
  }
}

// The storage is read and written as four words, whatever the application's formats make of them.
void write_local_storage_block(Source& source, const char* storage) {
  // The caller picks the qualifier: "__pixel_local_inEXT" to read the storage or
  // "__pixel_local_outEXT" to write it. The members are the same either way, so that word n is
  // saved and restored at the same place.
  cframe_internal_shader_format(source, "%s LocalStorage {\n", storage);
  for (unsigned word = 0; word < kLocalStorageWords; ++word)
    cframe_internal_shader_format(source, "\tlayout(r32ui) highp uint word%u;\n", word);
  cframe_internal_shader_format(source, "} local_storage;\n");
}

// Its location follows those of the colour samplers, 0 to kColorTargetCount - 1, so it cannot
// collide with them. It must be paired with restore_local_storage(), which uses both names
// declared here.
void declare_local_storage_source(Source& source, const Request& request) {
  if (!request.restores_local_storage) return;
  write_local_storage_block(source, "__pixel_local_outEXT");
  cframe_internal_shader_format(source, "layout(location = %u) uniform highp usampler2D %s;\n", kLocalStorageSlot,
                                kLocalStorageSamplerName);
}

void restore_local_storage(Source& source, const Request& request) {
  if (!request.restores_local_storage) return;
  // An unsigned sampler and texelFetch bring the words back bit for bit, with no filtering or
  // conversion. The image has one texel per pixel, even when the copy's own source is interleaved.
  cframe_internal_shader_format(source, "\thighp uvec4 words = texelFetch(%s, %s, 0);\n", kLocalStorageSamplerName,
                                request.uses_varying ? "ivec2(floor(tex_coord))" : "gl_FragPositionOXU");
  for (unsigned word = 0; word < kLocalStorageWords; ++word)
    cframe_internal_shader_format(source, "\tlocal_storage.word%u = words[%u];\n", word, word);
}

void write_color_copy(Source& source, const Request& request) {
  write_copy_head(source, request, true);
  declare_local_storage_source(source, request);
  // An output and a uniform can share a location number, since GLSL ES numbers them separately.
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    cframe_internal_shader_format(source, "layout(location = %u) out highp %svec4 fragColor%u;\n", index,
                                  prefix_of(target), index);
    write_sampler(source, request, index, prefix_of(target), "sampler", index);
  });
  cframe_internal_shader_format(source, "void main()\n{\n");
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    cframe_internal_shader_format(source, "\tfragColor%u = ", index);
    write_lookup(source, request, "sampler", index, target.samples_in_row);
    cframe_internal_shader_format(source, ";\n");
  });
  restore_local_storage(source, request);
  cframe_internal_shader_format(source, "}\n");
}

// The reverse of restore_local_storage(): word n goes to component n of the target. As "saved" has
// no index, exactly one target must be enabled; with none the name would be undeclared.
void write_local_storage_save(Source& source, const Request& request) {
  cframe_internal_shader_format(source, "#version 310 es\n#extension GL_EXT_shader_pixel_local_storage : require\n%s",
                                kHighPrecision);
  write_local_storage_block(source, "__pixel_local_inEXT");
  for_each_target(request, [&](unsigned index, const cframe_program_target&) {
    cframe_internal_shader_format(source, "layout(location = %u) out highp uvec4 saved;\n", index);
  });
  cframe_internal_shader_format(source, "void main()\n{\n\tsaved = uvec4(");
  for (unsigned word = 0; word < kLocalStorageWords; ++word)
    cframe_internal_shader_format(source, "%slocal_storage.word%u", word ? ", " : "", word);
  cframe_internal_shader_format(source, ");\n}\n");
}

// How a copy into one aspect reads and writes it.
struct cframe_aspect_copy {
  const char* sampler_prefix;
  const char* output;
  // Placed before a parenthesis, so the empty string just leaves the brackets: "gl_FragDepth =
  // (...x);". Stencil needs "int" because its sampler yields unsigned values while gl_FragStencil
  // is assigned a signed one.
  const char* conversion;
  const char* component;
};
constexpr cframe_aspect_copy kDepthCopy = {"", "gl_FragDepth", "", "x"};
constexpr cframe_aspect_copy kStencilCopy = {"u", "gl_FragStencil", "int", "y"};

// For depth from a single-sampled source at the fragment's own position, the body becomes
// "gl_FragDepth = (texelFetch(uniform_sampler, gl_FragPositionOXU, 0).x);".
void write_aspect_copy(Source& source, const Request& request, const cframe_aspect_copy& aspect) {
  write_copy_head(source, request, false);
  write_sampler(source, request, 0, aspect.sampler_prefix, kUntargetedSamplerName, kNoIndex);
  declare_local_storage_source(source, request);
  cframe_internal_shader_format(source, "void main()\n{\n\t%s = %s(", aspect.output, aspect.conversion);
  write_lookup(source, request, kUntargetedSamplerName, kNoIndex, false);
  cframe_internal_shader_format(source, ".%s);\n", aspect.component);
  restore_local_storage(source, request);
  cframe_internal_shader_format(source, "}\n");
}

void write_depth_stencil_copy(Source& source, const Request& request) {
  // The targets serve here only as switches for the two aspects; their classes and formats are not
  // looked at.
  bool has_depth = request.targets[0].enabled, has_stencil = request.targets[1].enabled;
  write_copy_head(source, request, false);
  if (has_depth) write_sampler(source, request, 0, "", "depth_sampler", kNoIndex);
  // The location stays 1 even when depth is absent, so a stencil-only program does not move its
  // sampler.
  if (has_stencil) write_sampler(source, request, 1, "u", "stencil_sampler", kNoIndex);
  declare_local_storage_source(source, request);
  cframe_internal_shader_format(source, "void main()\n{\n");
  if (has_depth) {
    cframe_internal_shader_format(source, "\tgl_FragDepth = ");
    write_lookup(source, request, "depth_sampler", kNoIndex, false);
    cframe_internal_shader_format(source, ".x;\n");
  }
  if (has_stencil) {
    cframe_internal_shader_format(source, "\tgl_FragStencil = int(");
    write_lookup(source, request, "stencil_sampler", kNoIndex, false);
    cframe_internal_shader_format(source, ".y);\n");
  }
  restore_local_storage(source, request);
  cframe_internal_shader_format(source, "}\n");
}

// ---- Conversions

void write_tile_resolve(Source& source, const Request& request) {
  cframe_internal_shader_format(
      source,
      "#version 300 es\n#extension GL_OXU_shader_framebuffer_fetch_raw_explicit : enable\nprecision highp float;\n");
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    cframe_internal_shader_format(source, "layout(location = %u) out %s fragColor%u;\n", index,
                                  kTileReads[to_underlying(target.read_format)].type, index);
  });
  cframe_internal_shader_format(source, "void main()\n{\n");
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    cframe_internal_shader_format(source, "\tfragColor%u =", index);
    // Each term is weighted before it is added, and the separator closes the line before it:
    // samples 1, 2, 3 and 6 give 0.25 + 0.5 + 0.75 + 1.5 = 3.
    for (unsigned sample = 0; sample < kResolvedSamples; ++sample) {
      cframe_internal_shader_format(source, "%s\n\t\t%s(%u, %u) * 0.25", sample ? " +" : "",
                                    kTileReads[to_underlying(target.read_format)].function, index, sample);
    }
    cframe_internal_shader_format(source, ";\n");
  });
  cframe_internal_shader_format(source, "}\n");
}

// This sampler type returns the stored YUV values unconverted, so the shader applies the target's
// matrix itself. Alpha is set to 1, as only three components are read.
void write_yuv_to_rgb(Source& source, const Request& request) {
  cframe_internal_shader_format(
      source, "#version 310 es\n#extension GL_EXT_YUV_target : enable\n%s\nin vec2 tex_coord;\n", kHighPrecision);
  for_each_target(request, [&](unsigned index, const cframe_program_target&) {
    cframe_internal_shader_format(source,
                                  "uniform highp __samplerExternal2DY2YEXT yuv_sampler%u;\n"
                                  "layout(location = %u) out vec4 color%u;\n",
                                  index, index, index);
  });
  cframe_internal_shader_format(source, "void main()\n{\n");
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    cframe_internal_shader_format(source,
                                  "\tcolor%u = vec4(yuv_2_rgb(texture(yuv_sampler%u, tex_coord).rgb, %s), 1.0);\n",
                                  index, index, kMatrixNames[to_underlying(target.matrix)]);
  });
  cframe_internal_shader_format(source, "}\n");
}

}  // namespace

std::optional<std::string> cframe_program_source(const Request& request) {
  Source source;
  // A kind and its form with samples share a writer, which tells them apart through
  // source_has_samples(). There is no default: a kind without a case would leave the length at 0
  // and pass the check below as an empty program.
  switch (request.kind) {
    case ProgramKind::Clear:
    case ProgramKind::ClearYuv: write_clear(source, request); break;
    case ProgramKind::CopyColor:
    case ProgramKind::CopyColorSamples: write_color_copy(source, request); break;
    case ProgramKind::CopyDepth:
    case ProgramKind::CopyDepthSamples: write_aspect_copy(source, request, kDepthCopy); break;
    case ProgramKind::CopyStencil:
    case ProgramKind::CopyStencilSamples: write_aspect_copy(source, request, kStencilCopy); break;
    case ProgramKind::CopyDepthStencil:
    case ProgramKind::CopyDepthStencilSamples: write_depth_stencil_copy(source, request); break;
    case ProgramKind::TileResolve: write_tile_resolve(source, request); break;
    case ProgramKind::YuvToRgb: write_yuv_to_rgb(source, request); break;
    case ProgramKind::SaveLocalStorage: write_local_storage_save(source, request); break;
  }
  if (!source.is_whole()) return std::nullopt;
  return std::string(source.text.data(), source.length);
}

}  // namespace quor
