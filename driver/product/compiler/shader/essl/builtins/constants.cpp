#include <algorithm>

#include "compiler/shader/essl/builtins/variables.h"
#include "compiler/shader/essl/tree/limits.h"
#include "compiler/shader/support/color_space.h"

namespace quor::essl {
namespace {

struct Limit {
  std::string_view name;
  int32_t value;
  Versions versions;
  Extension extension = Extension::None;
};

constexpr Limit kLimits[] = {
    {"gl_MaxVertexAttribs", 16, kAlways},
    {"gl_MaxVertexUniformVectors", 4096, kAlways},
    {"gl_MaxVaryingVectors", 31, kOnly100},
    {"gl_MaxVertexTextureImageUnits", 16, kAlways},
    {"gl_MaxCombinedTextureImageUnits", kTextureImageUnits, kAlways},
    {"gl_MaxTextureImageUnits", 16, kAlways},
    {"gl_MaxFragmentUniformVectors", 4096, kAlways},
    {"gl_MaxDrawBuffers", kMaxDrawBuffers, kAlways},
    {"gl_MaxFragmentInputVectors", 31, kFrom300},
    {"gl_MaxProgramTexelOffset", 7, kFrom300},
    {"gl_MaxVertexOutputVectors", 32, kFrom300},
    {"gl_MinProgramTexelOffset", -8, kFrom300},
    {"gl_MaxAtomicCounterBindings", kAtomicCounterBindings, kFrom310},
    {"gl_MaxAtomicCounterBufferSize", kAtomicCounterBufferSize, kFrom310},
    {"gl_MaxCombinedAtomicCounterBuffers", 8, kFrom310},
    {"gl_MaxCombinedAtomicCounters", 8, kFrom310},
    {"gl_MaxCombinedImageUniforms", 8, kFrom310},
    {"gl_MaxComputeAtomicCounterBuffers", 8, kFrom310},
    {"gl_MaxComputeAtomicCounters", 8, kFrom310},
    {"gl_MaxComputeImageUniforms", 8, kFrom310},
    {"gl_MaxComputeTextureImageUnits", 16, kFrom310},
    {"gl_MaxComputeUniformComponents", 1024, kFrom310},
    {"gl_MaxImageUnits", kImageUnits, kFrom310},
    {"gl_MaxVertexAtomicCounterBuffers", 0, kFrom310},
    {"gl_MaxVertexAtomicCounters", 0, kFrom310},
    {"gl_MaxVertexImageUniforms", 0, kFrom310},
    {"gl_MaxFragmentImageUniforms", 8, kFrom310},
    {"gl_MaxFragmentAtomicCounters", 8, kFrom310},
    {"gl_MaxFragmentAtomicCounterBuffers", 8, kFrom310},
    {"gl_MaxCombinedShaderOutputResources", 47, kFrom310},
    {"gl_MaxTessControlInputComponents", 128, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessControlOutputComponents", 128, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessControlTextureImageUnits", 16, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessControlUniformComponents", 1024, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessControlTotalOutputComponents", 4096, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessEvaluationInputComponents", 128, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessEvaluationOutputComponents", 128, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessEvaluationTextureImageUnits", 16, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessEvaluationUniformComponents", 1024, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessPatchComponents", 120, kFrom310, Extension::TessellationShader},
    {"gl_MaxPatchVertices", kMaxPatchVertices, kFrom310, Extension::TessellationShader},
    {"gl_MaxTessGenLevel", 64, kFrom310, Extension::TessellationShader},
    {"gl_MaxGeometryInputComponents", 64, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryOutputComponents", 128, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryImageUniforms", 0, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryTextureImageUnits", 16, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryOutputVertices", kMaxGeometryOutputVertices, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryTotalOutputComponents", 1024, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryUniformComponents", 1024, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryAtomicCounters", 0, kFrom310, Extension::GeometryShader},
    {"gl_MaxGeometryAtomicCounterBuffers", 0, kFrom310, Extension::GeometryShader},
    {"gl_MaxTessControlImageUniforms", 0, kFrom320},
    {"gl_MaxTessEvaluationImageUniforms", 0, kFrom320},
    {"gl_MaxTessControlAtomicCounters", 0, kFrom320},
    {"gl_MaxTessEvaluationAtomicCounters", 0, kFrom320},
    {"gl_MaxTessControlAtomicCounterBuffers", 0, kFrom320},
    {"gl_MaxTessEvaluationAtomicCounterBuffers", 0, kFrom320},
    {"gl_MaxShaderPixelLocalStorageFastSizeEXT", kMaxPixelLocalBytes, kFrom300, Extension::PixelLocalStorage},
    {"gl_MaxShaderPixelLocalStorageSizeEXT", kMaxPixelLocalBytes, kFrom300, Extension::PixelLocalStorage},
    {"gl_MaxSamples", 4, kFrom300, Extension::SampleVariables},
};

constexpr std::pair<std::string_view, ColorStandard> kColorStandards[] = {
    {"itu_601", ColorStandard::Bt601Narrow},
    {"itu_601_full_range", ColorStandard::Bt601Full},
    {"itu_709", ColorStandard::Bt709Narrow}};

// A scalar is only looked up by name. A vector is a const variable with `value` in every component.
void _essl_declare_builtin_constant(Compilation& compilation, std::string_view name, const essl_type* type,
                                    int32_t value, Extension extension = Extension::None) {
  if (!compilation.language._essl_extension_enabled(extension)) return;
  if (type->vector_size == 1) {
    compilation.builtin_constants.insert(name, compilation.scratch.make<Compilation::BuiltinConstant>(
                                                   Compilation::BuiltinConstant{type, value, extension}));
    return;
  }
  std::span<essl_value> values = compilation.arena.make_array<essl_value>(type->vector_size);
  std::ranges::fill(values, essl_value::from_int(value));
  essl_symbol* symbol = _essl_symbol_new_qualified_variable(compilation.arena, name, type,
                                                            {.storage = Storage::Const, .precision = Precision::High});
  compilation.add_global(symbol)->initializer = with_type(_essl_node_new_constant(compilation.arena, values), type);
}

}  // namespace

void declare_builtin_constants(Compilation& compilation) {
  const essl_language_context& language = compilation.language;
  for (const Limit& limit : kLimits) {
    if (limit.versions.has_any(language.version))
      _essl_declare_builtin_constant(compilation, limit.name, essl_type_store::int_type(), limit.value,
                                     limit.extension);
  }
  for (auto [name, standard] : kColorStandards) {
    _essl_declare_builtin_constant(compilation, name, compilation.types._essl_type_basic(TypeKind::YuvStandard),
                                   static_cast<int32_t>(standard), Extension::YuvTarget);
  }
  if (language.version >= Version::Es310) {
    _essl_declare_builtin_constant(compilation, "gl_MaxComputeWorkGroupCount", essl_type_store::int_type(3),
                                   kMaxWorkGroupCount);
    _essl_declare_builtin_constant(compilation, "gl_MaxComputeWorkGroupSize", essl_type_store::int_type(3),
                                   kMaxLocalSize);
  }
}

}  // namespace quor::essl
