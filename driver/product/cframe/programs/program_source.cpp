// Writes the GLSL ES source of the frame manager's programs.
#include <sstream>

#include "cframe/programs/program_set.h"
#include "gpu/descriptors/framebuffer.h"
#include "gpu/descriptors/shader_words.h"

namespace quor {
namespace {

using Request = cframe_program_request;
using cframe_shader_source = std::ostringstream;

constexpr const char* kHighPrecision = "precision highp int;\nprecision highp float;\n";
constexpr const char* kTypePrefixes[] = {"", "i", "u"};  // By OutputClass.
constexpr const char* kMatrixNames[] = {"itu_601", "itu_601_full_range", "itu_709"};
constexpr struct {
  const char* function;
  const char* type;
} kTileReads[] = {
    {"tileBufferReadRGBA16OXU", "vec4"}, {"tileBufferReadRGBA32OXU", "vec4"}, {"tileBufferReadRG11B10OXU", "vec3"}};
constexpr unsigned kResolvedSamples = 4;
constexpr unsigned kLocalStorageWords = gpu::LocalStorageMask::kBytesPerPixel / sizeof(uint32_t);

const char* prefix_of(const cframe_program_target& target) { return kTypePrefixes[to_underlying(target.output_class)]; }

template <typename Write>
void for_each_target(const Request& request, Write write) {
  for (unsigned index = 0; index < request.targets.size(); ++index) {
    if (request.targets[index].enabled) write(index, request.targets[index]);
  }
}

void write_clear(cframe_shader_source& source, const Request& request) {
  bool is_yuv = request.kind == ProgramKind::ClearYuv;
  source << (is_yuv ? "#version 310 es\n#extension GL_EXT_YUV_target : enable\n" : "#version 300 es\n")
         << kHighPrecision;
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    source << "uniform " << prefix_of(target) << "vec4 color;\n";
    if (is_yuv)
      source << "layout(yuv)";
    else
      source << "layout(location = " << index << ")";
    source << " out " << prefix_of(target) << "vec4 fragColor;\n";
  });
  source << "\nvoid main() {\n   fragColor = color;\n}\n";
}

// ---- Copies

bool source_has_samples(const Request& request) {
  return request.kind == ProgramKind::CopyColorSamples || request.kind == ProgramKind::CopyDepthStencilSamples;
}

void write_copy_head(cframe_shader_source& source, const Request& request, bool writes_color) {
  source
      << "#version 310 es\n#extension GL_OXU_framebuffer_write : enable\n#extension GL_OES_sample_variables : enable\n";
  if (request.restores_local_storage) source << "#extension GL_EXT_shader_pixel_local_storage : require\n";
  if (!request.uses_varying) {
    source << "#extension GL_OXU_integer_fragment_position : enable\n#pragma disable_alpha_to_coverage\n";
    if (writes_color) source << "layout(early_fragment_tests) in;\n";
  }
  source << kHighPrecision;
  if (request.uses_varying) source << "in vec2 tex_coord;\n";
}

void write_sampler(cframe_shader_source& source, const Request& request, unsigned location, const char* prefix,
                   const std::string& name) {
  source << "layout(location = " << location << ") uniform highp " << prefix << "sampler2D"
         << (source_has_samples(request) ? "MS " : " ") << name << ";\n";
}

// The expression that reads this fragment's texel.
std::string lookup(const Request& request, const std::string& sampler, bool samples_in_row) {
  unsigned samples_log2 = gpu::sample_count_log2(request.pattern);
  if (request.uses_varying && samples_log2 == 0) return "texture(" + sampler + ", tex_coord)";

  std::ostringstream text;
  text << "texelFetch(" << sampler << ", " << (request.uses_varying ? "ivec2(floor(tex_coord))" : "gl_FragPositionOXU");
  auto [block_width, block_height] = gpu::interleaved_block_size(samples_log2);
  if (samples_log2 == 0) {
    text << ", 0)";
  } else if (source_has_samples(request)) {
    text << ", gl_SampleID)";
  } else if (samples_in_row) {
    text << " * ivec2(" << (1 << samples_log2) << ", 1) + ivec2(gl_SampleID, 0), 0)";
  } else {
    text << " * ivec2(" << block_width << ", " << block_height << ") + (ivec2(gl_SampleID, gl_SampleID >> 1) & 1)"
         << " + (ivec2(gl_SampleID >> 1, gl_SampleID >> 2) & 2), 0)";
  }
  return text.str();
}

// The storage is read and written as four words, whatever the application's formats make of them.
void write_local_storage_block(cframe_shader_source& source, const char* storage) {
  source << storage << " LocalStorage {\n";
  for (unsigned word = 0; word < kLocalStorageWords; ++word)
    source << "\tlayout(r32ui) highp uint word" << word << ";\n";
  source << "} local_storage;\n";
}

void declare_local_storage_source(cframe_shader_source& source, const Request& request) {
  if (!request.restores_local_storage) return;
  write_local_storage_block(source, "__pixel_local_outEXT");
  source << "layout(location = " << kLocalStorageSlot << ") uniform highp usampler2D " << kLocalStorageSamplerName
         << ";\n";
}

void restore_local_storage(cframe_shader_source& source, const Request& request) {
  if (!request.restores_local_storage) return;
  source << "\thighp uvec4 words = texelFetch(" << kLocalStorageSamplerName << ", "
         << (request.uses_varying ? "ivec2(floor(tex_coord))" : "gl_FragPositionOXU") << ", 0);\n";
  for (unsigned word = 0; word < kLocalStorageWords; ++word)
    source << "\tlocal_storage.word" << word << " = words[" << word << "];\n";
}

void write_color_copy(cframe_shader_source& source, const Request& request) {
  write_copy_head(source, request, true);
  declare_local_storage_source(source, request);
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    source << "layout(location = " << index << ") out highp " << prefix_of(target) << "vec4 fragColor" << index
           << ";\n";
    write_sampler(source, request, index, prefix_of(target), "sampler" + std::to_string(index));
  });
  source << "void main()\n{\n";
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    source << "\tfragColor" << index << " = "
           << lookup(request, "sampler" + std::to_string(index), target.samples_in_row) << ";\n";
  });
  restore_local_storage(source, request);
  source << "}\n";
}

void write_local_storage_save(cframe_shader_source& source, const Request& request) {
  source << "#version 310 es\n#extension GL_EXT_shader_pixel_local_storage : require\n" << kHighPrecision;
  write_local_storage_block(source, "__pixel_local_inEXT");
  for_each_target(request, [&](unsigned index, const cframe_program_target&) {
    source << "layout(location = " << index << ") out highp uvec4 saved;\n";
  });
  source << "void main()\n{\n\tsaved = uvec4(";
  for (unsigned word = 0; word < kLocalStorageWords; ++word)
    source << (word ? ", " : "") << "local_storage.word" << word;
  source << ");\n}\n";
}

void write_depth_stencil_copy(cframe_shader_source& source, const Request& request) {
  bool has_depth = request.targets[0].enabled, has_stencil = request.targets[1].enabled;
  write_copy_head(source, request, false);
  if (has_depth) write_sampler(source, request, 0, "", "depth_sampler");
  if (has_stencil) write_sampler(source, request, 1, "u", "stencil_sampler");
  declare_local_storage_source(source, request);
  source << "void main()\n{\n";
  if (has_depth) source << "\tgl_FragDepth = " << lookup(request, "depth_sampler", false) << ".x;\n";
  if (has_stencil) source << "\tgl_FragStencil = int(" << lookup(request, "stencil_sampler", false) << ".y);\n";
  restore_local_storage(source, request);
  source << "}\n";
}

// ---- Conversions

void write_tile_resolve(cframe_shader_source& source, const Request& request) {
  source
      << "#version 300 es\n#extension GL_OXU_shader_framebuffer_fetch_raw_explicit : enable\nprecision highp float;\n";
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    source << "layout(location = " << index << ") out " << kTileReads[to_underlying(target.read_format)].type
           << " fragColor" << index << ";\n";
  });
  source << "void main()\n{\n";
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    source << "\tfragColor" << index << " =";
    for (unsigned sample = 0; sample < kResolvedSamples; ++sample) {
      source << (sample ? " +" : "") << "\n\t\t" << kTileReads[to_underlying(target.read_format)].function << "("
             << index << ", " << sample << ") * 0.25";
    }
    source << ";\n";
  });
  source << "}\n";
}

void write_yuv_to_rgb(cframe_shader_source& source, const Request& request) {
  source << "#version 310 es\n#extension GL_EXT_YUV_target : enable\n" << kHighPrecision << "\nin vec2 tex_coord;\n";
  for_each_target(request, [&](unsigned index, const cframe_program_target&) {
    source << "uniform highp __samplerExternal2DY2YEXT yuv_sampler" << index << ";\n"
           << "layout(location = " << index << ") out vec4 color" << index << ";\n";
  });
  source << "void main()\n{\n";
  for_each_target(request, [&](unsigned index, const cframe_program_target& target) {
    source << "\tcolor" << index << " = vec4(yuv_2_rgb(texture(yuv_sampler" << index << ", tex_coord).rgb, "
           << kMatrixNames[to_underlying(target.matrix)] << "), 1.0);\n";
  });
  source << "}\n";
}

}  // namespace

std::string cframe_program_source(const Request& request) {
  cframe_shader_source source;
  source.imbue(std::locale::classic());
  switch (request.kind) {
    case ProgramKind::Clear:
    case ProgramKind::ClearYuv: write_clear(source, request); break;
    case ProgramKind::CopyColor:
    case ProgramKind::CopyColorSamples: write_color_copy(source, request); break;
    case ProgramKind::CopyDepthStencil:
    case ProgramKind::CopyDepthStencilSamples: write_depth_stencil_copy(source, request); break;
    case ProgramKind::TileResolve: write_tile_resolve(source, request); break;
    case ProgramKind::YuvToRgb: write_yuv_to_rgb(source, request); break;
    case ProgramKind::SaveLocalStorage: write_local_storage_save(source, request); break;
  }
  return source.str();
}

}  // namespace quor
