// Declares the built-in constants, the implementation's limits, of each version and extension.
#include <algorithm>

#include "compiler/shader/essl/builtins/variables.h"
#include "compiler/shader/essl/tree/limits.h"
#include "compiler/shader/support/color_space.h"

namespace quor::essl {
namespace {

// Tables of implementation limits, and the calls that enter them in a Compilation as the built-in
// constants a shader may name. A scalar becomes a record in builtin_constants and a vector becomes
// a const global with an initializer, so the two kinds are found by different routes. Each declare
// function covers the names of one language version and tries the extension-gated tables along the
// way; a table whose extension is off adds nothing. The extension test reads compilation.language,
// so the language must be settled before any of these calls.
struct Limit {
  std::string_view name;
  int32_t value;
};

constexpr Limit kConstants100[] = {
    {"gl_MaxVertexAttribs", 16},
    {"gl_MaxVertexUniformVectors", 4096},
    {"gl_MaxVaryingVectors", 31},
    {"gl_MaxVertexTextureImageUnits", 16},
    {"gl_MaxCombinedTextureImageUnits", kTextureImageUnits},
    {"gl_MaxTextureImageUnits", 16},
    {"gl_MaxFragmentUniformVectors", 4096},
    {"gl_MaxDrawBuffers", kMaxDrawBuffers},
};

// Stands alone instead of adding to kConstants100: the limits both versions know are repeated here
// with equal values, so a change to one of them belongs in both tables.
constexpr Limit kConstants300[] = {
    {"gl_MaxCombinedTextureImageUnits", kTextureImageUnits},
    {"gl_MaxDrawBuffers", kMaxDrawBuffers},
    {"gl_MaxFragmentInputVectors", 31},
    {"gl_MaxFragmentUniformVectors", 4096},
    {"gl_MaxProgramTexelOffset", 7},
    {"gl_MaxTextureImageUnits", 16},
    {"gl_MaxVertexAttribs", 16},
    {"gl_MaxVertexOutputVectors", 32},
    {"gl_MaxVertexTextureImageUnits", 16},
    {"gl_MaxVertexUniformVectors", 4096},
    {"gl_MinProgramTexelOffset", -8},
};

constexpr Limit kPixelLocalConstants[] = {
    {"gl_MaxShaderPixelLocalStorageFastSizeEXT", kMaxPixelLocalBytes},
    {"gl_MaxShaderPixelLocalStorageSizeEXT", kMaxPixelLocalBytes},
};

// Those of 3.10 before the work-group sizes, and those after them.
constexpr Limit kConstants310[] = {
    {"gl_MaxAtomicCounterBindings", kAtomicCounterBindings},
    {"gl_MaxAtomicCounterBufferSize", kAtomicCounterBufferSize},
    {"gl_MaxCombinedAtomicCounterBuffers", 8},
    {"gl_MaxCombinedAtomicCounters", 8},
    {"gl_MaxCombinedImageUniforms", 8},
    {"gl_MaxComputeAtomicCounterBuffers", 8},
    {"gl_MaxComputeAtomicCounters", 8},
    {"gl_MaxComputeImageUniforms", 8},
    {"gl_MaxComputeTextureImageUnits", 16},
    {"gl_MaxComputeUniformComponents", 1024},
};
// Split off so that the two ivec3 work-group constants can be declared between the halves; a Limit
// holds a single scalar int and cannot carry them.
constexpr Limit kConstants310AfterWorkGroups[] = {
    {"gl_MaxImageUnits", kImageUnits},
    {"gl_MaxVertexAtomicCounterBuffers", 0},
    {"gl_MaxVertexAtomicCounters", 0},
    {"gl_MaxVertexImageUniforms", 0},
};

constexpr Limit kTessellationConstants[] = {
    {"gl_MaxTessControlInputComponents", 128},        {"gl_MaxTessControlOutputComponents", 128},
    {"gl_MaxTessControlTextureImageUnits", 16},       {"gl_MaxTessControlUniformComponents", 1024},
    {"gl_MaxTessControlTotalOutputComponents", 4096}, {"gl_MaxTessEvaluationInputComponents", 128},
    {"gl_MaxTessEvaluationOutputComponents", 128},    {"gl_MaxTessEvaluationTextureImageUnits", 16},
    {"gl_MaxTessEvaluationUniformComponents", 1024},  {"gl_MaxTessPatchComponents", 120},
    {"gl_MaxPatchVertices", kMaxPatchVertices},       {"gl_MaxTessGenLevel", 64},
};

constexpr Limit kGeometryConstants[] = {
    {"gl_MaxGeometryInputComponents", 64},
    {"gl_MaxGeometryOutputComponents", 128},
    {"gl_MaxGeometryImageUniforms", 0},
    {"gl_MaxGeometryTextureImageUnits", 16},
    {"gl_MaxGeometryOutputVertices", kMaxGeometryOutputVertices},
    {"gl_MaxGeometryTotalOutputComponents", 1024},
    {"gl_MaxGeometryUniformComponents", 1024},
    {"gl_MaxGeometryAtomicCounters", 0},
    {"gl_MaxGeometryAtomicCounterBuffers", 0},
};

constexpr Limit kFragmentResourceConstants[] = {
    {"gl_MaxFragmentImageUniforms", 8},
    {"gl_MaxFragmentAtomicCounters", 8},
    {"gl_MaxFragmentAtomicCounterBuffers", 8},
    {"gl_MaxCombinedShaderOutputResources", 47},
};

// A limit of 0 still has to be declared, since a shader may name it and must then read 0 rather
// than meet an undeclared identifier.
constexpr Limit kConstants320[] = {
    {"gl_MaxTessControlImageUniforms", 0},        {"gl_MaxTessEvaluationImageUniforms", 0},
    {"gl_MaxTessControlAtomicCounters", 0},       {"gl_MaxTessEvaluationAtomicCounters", 0},
    {"gl_MaxTessControlAtomicCounterBuffers", 0}, {"gl_MaxTessEvaluationAtomicCounterBuffers", 0},
};
// The enumerator itself becomes the constant's value, so code that takes a value of this type back
// must read it as a ColorStandard.
constexpr std::pair<std::string_view, ColorStandard> kColorStandards[] = {
    {"itu_601", ColorStandard::Bt601Narrow},
    {"itu_601_full_range", ColorStandard::Bt601Full},
    {"itu_709", ColorStandard::Bt709Narrow}};

// A scalar is only looked up by name. A vector is a const variable with `value` in every component.
void _essl_declare_builtin_constant(Compilation& compilation, std::string_view name, const essl_type* type,
                                    int32_t value, Extension extension = Extension::None) {
  // Extension::None has to count as enabled, since the ungated limits pass this same test.
  if (!compilation.language._essl_extension_enabled(extension)) return;
  if (type->vector_size == 1) {
    // The extension is kept beside the value, so a lookup can still tell which gated name it has
    // found.
    compilation.builtin_constants.insert(name, compilation.scratch.make<Compilation::BuiltinConstant>(
                                                   Compilation::BuiltinConstant{type, value, extension}));
    return;
  }
  // One number fills the vector, so kMaxWorkGroupCount under an ivec3 gives three equal
  // components; a limit that differs by axis could not go through here.
  std::span<essl_value> values = compilation.arena.make_array<essl_value>(type->vector_size);
  std::ranges::fill(values, essl_value::from_int(value));
  essl_symbol* symbol = _essl_symbol_new_qualified_variable(compilation.arena, name, type,
                                                            {.storage = Storage::Const, .precision = Precision::High});
  // The constant node is built from bare values, so with_type gives it the symbol's type before it
  // becomes the initializer.
  compilation.add_global(symbol)->initializer = with_type(_essl_node_new_constant(compilation.arena, values), type);
}

// The scalar ints of a group; a gated group only while its extension is in force.
void declare_limits(Compilation& compilation, std::span<const Limit> limits, Extension extension = Extension::None) {
  for (const Limit& limit : limits) {
    _essl_declare_builtin_constant(compilation, limit.name, essl_type_store::int_type(), limit.value, extension);
  }
}

}  // namespace

void declare_constants_100(Compilation& compilation) { declare_limits(compilation, kConstants100); }

void _essl_declare_constants_300(Compilation& compilation) {
  declare_limits(compilation, kConstants300);
  declare_limits(compilation, kPixelLocalConstants, Extension::PixelLocalStorage);
  // These go in with the type YuvStandard, not int, which is what the second parameter of
  // rgb_2_yuv and yuv_2_rgb asks for.
  for (auto [name, standard] : kColorStandards) {
    _essl_declare_builtin_constant(compilation, name, compilation.types._essl_type_basic(TypeKind::YuvStandard),
                                   static_cast<int32_t>(standard), Extension::YuvTarget);
  }
  _essl_declare_builtin_constant(compilation, "gl_MaxSamples", essl_type_store::int_type(), 4,
                                 Extension::SampleVariables);
}

void declare_constants_310(Compilation& compilation) {
  declare_limits(compilation, kConstants310);
  _essl_declare_builtin_constant(compilation, "gl_MaxComputeWorkGroupCount", essl_type_store::int_type(3),
                                 kMaxWorkGroupCount);
  _essl_declare_builtin_constant(compilation, "gl_MaxComputeWorkGroupSize", essl_type_store::int_type(3),
                                 kMaxLocalSize);
  declare_limits(compilation, kConstants310AfterWorkGroups);
  declare_limits(compilation, kTessellationConstants, Extension::TessellationShader);
  declare_limits(compilation, kGeometryConstants, Extension::GeometryShader);
  // Ungated, unlike the two tables just before it: a 3.10 shader gets these without any extension.
  declare_limits(compilation, kFragmentResourceConstants);
}

// Brings just the six tessellation names that declare_constants_310 leaves out even with the
// tessellation extension on.
void declare_constants_320(Compilation& compilation) { declare_limits(compilation, kConstants320); }

}  // namespace quor::essl
