// Versions and extensions: their names, and the keywords that an `#extension` behaviour brings in or out.
#include "compiler/shader/essl/language.h"

#include <algorithm>

#include "compiler/shader/essl/preprocessor/dialect.h"

namespace quor::essl {
namespace {

using enum Extension;
using enum essl_extension_behavior;

// Keeps the extension behaviours of a shader in step with its keywords, and maps version names to
// versions and back. An #extension name is looked up in essl_extension_table; a match stores the
// behaviour in the language context and then switches keywords, and the Android pack hands both
// steps on to its members. The EXT and OES forms of one feature are tracked apart while directives
// run. The finishing step merges them and settles conflicts, so it has to follow the last
// directive.
struct VersionName {
  Version version;
  const char* number;
};
constexpr VersionName kVersionNames[] = {
    {Version::Es100, "100"}, {Version::Es300, "300"}, {Version::Es310, "310"}, {Version::Es320, "320"}};

// The string closes and reopens the quotes in its middle, so a message with '%s' reads
// 'GL_OES_gpu_shader5' or 'GL_EXT_gpu_shader5'.
struct ExtensionPair {
  Extension ext;
  Extension oes;
  const char* both_names;  // Made to stand between single quotes.
};
constexpr ExtensionPair kPairs[] = {
    {GeometryShaderExt, GeometryShader, "GL_OES_geometry_shader' or 'GL_EXT_geometry_shader"},
    {GpuShader5Ext, GpuShader5, "GL_OES_gpu_shader5' or 'GL_EXT_gpu_shader5"},
    {IoBlocksExt, IoBlocks, "GL_OES_shader_io_blocks' or 'GL_EXT_shader_io_blocks"},
    {TessellationShaderExt, TessellationShader, "GL_OES_tessellation_shader' or 'GL_EXT_tessellation_shader"},
    {TextureBufferExt, TextureBuffer, "GL_OES_texture_buffer' or 'GL_EXT_texture_buffer"},
    {CubeMapArrayExt, CubeMapArray, "GL_OES_texture_cube_map_array' or 'GL_EXT_texture_cube_map_array"},
};

// The pack itself must not be listed here, or setting its behaviour would recurse without end.
constexpr Extension kAndroidPackMembers[] = {
    AdvancedBlend,         SampleVariables,   ImageAtomic,      MultisampleInterpolation,
    MultisampleArray,      GeometryShaderExt, GpuShader5Ext,    BoundingBoxExt,
    TessellationShaderExt, IoBlocksExt,       TextureBufferExt, CubeMapArrayExt,
};

// The extensions that only the driver's own shaders use must be named one by one.
bool is_covered_by_all(const ExtensionInfo& extension) {
  // These two are covered whatever their names begin with, so they are tested ahead of the prefix.
  if (extension.id == FramebufferFetch || extension.id == FramebufferFetchDepthStencil) return true;
  return extension.id != None && !std::string_view(extension.name).starts_with("GL_OXU_");
}

// The words of a pair belong to its OES member. While one member stays in force they stay keywords.
void switch_keywords(essl_language_context& language, essl_keyword_table& keywords, Extension id,
                     essl_extension_behavior behavior) {
  const ExtensionPair* pair =
      std::ranges::find_if(kPairs, [&](const ExtensionPair& row) { return row.ext == id || row.oes == id; });
  if (pair == std::end(kPairs)) return _essl_preprocessor_switch_extension_keywords(keywords, language, id, behavior);
  // Disabling one member reaches the keywords only when the other is disabled too. With both
  // enabled, disabling EXT leaves Disable against Enable and the words stay; disabling OES next
  // makes the two equal, and Disable is passed on.
  if (behavior != Disable ||
      language._essl_extension_behavior(pair->ext) == language._essl_extension_behavior(pair->oes)) {
    _essl_preprocessor_switch_extension_keywords(keywords, language, pair->oes, behavior);
  }
}

void _essl_preprocessor_set_extension_behavior(essl_language_context& language, essl_keyword_table& keywords,
                                               Extension id, essl_extension_behavior behavior) {
  // Stored before the keywords are switched, because switch_keywords compares the stored
  // behaviours of a pair.
  language._essl_extension_behavior(id) = behavior;
  switch_keywords(language, keywords, id, behavior);
  if (id != AndroidPack) return;
  for (Extension member : kAndroidPackMembers) {
    _essl_preprocessor_set_extension_behavior(language, keywords, member, behavior);
  }
}

}  // namespace

const char* _essl_version_name(Version version) {
  for (const VersionName& row : kVersionNames) {
    if (row.version == version) return row.number;
  }
  return "unknown version";
}

const char* _essl_version_profile(Version version) { return version >= Version::Es300 ? "es" : ""; }

Version _essl_version_from_name(std::string_view name) {
  for (const VersionName& row : kVersionNames) {
    // Compares the characters, not the pointers, and needs an exact match: "300" is found, while
    // "0300" gives Unknown.
    if (row.number == name) return row.version;
  }
  return Version::Unknown;
}

const char* extension_notice_name(Extension id) {
  for (const ExtensionPair& pair : kPairs) {
    if (pair.ext == id || pair.oes == id) return pair.both_names;
  }
  // The enumerator serves as the index, so the rows of essl_extension_table must stand in the
  // order of Extension.
  return essl_extension_table[static_cast<size_t>(id)].name;
}

bool _essl_preprocessor_extension_directive(essl_language_context& language, essl_keyword_table& keywords,
                                            std::string_view name, essl_extension_behavior behavior) {
  bool found = false;
  for (const ExtensionInfo& extension : essl_extension_table) {
    bool named = name == "all" ? is_covered_by_all(extension) : extension.id != None && name == extension.name;
    // Rows that the version lacks are passed over. The loop does not stop at a match, since "all"
    // can name many rows, and one that applies is enough for true.
    if (!named || !extension.nameable_in.has_any(language.version)) continue;
    _essl_preprocessor_set_extension_behavior(language, keywords, extension.id, behavior);
    found = true;
  }
  return found;
}

void _essl_preprocessor_finish_extensions(essl_language_context& language, essl_keyword_table& keywords,
                                          const Diagnostics& report) {
  auto is_named = [&](Extension id) { return language._essl_extension_behavior(id) != Disable; };
  auto warn = [&](const char* message) { report.warning(ErrorCode::Warning, 0, message); };

  for (const ExtensionPair& pair : kPairs) {
    essl_extension_behavior& ext = language._essl_extension_behavior(pair.ext);
    essl_extension_behavior& oes = language._essl_extension_behavior(pair.oes);
    // Both members end up alike, so later checks may ask for either. Warn beats a stronger
    // behaviour: Warn with Enable gives Warn for both, while Enable with Disable gives Enable.
    ext = oes = ext == Warn || oes == Warn ? Warn : std::max(ext, oes);
  }
  // Runs after the merge, so a shader that named only the EXT form is seen here through the OES
  // one.
  if (is_named(TessellationShader) || is_named(GeometryShader)) language._essl_extension_behavior(IoBlocks) = Enable;
  // Only Enable moves over to Multiview2; a Multiview set to Warn stays as it is.
  if (language._essl_extension_behavior(Multiview) == Enable) {
    language._essl_extension_behavior(Multiview2) = Enable;
    language._essl_extension_behavior(Multiview) = Disable;
  }
  if (is_named(BoundingBoxExt) && is_named(BoundingBox)) {
    warn(
        "Both GL_EXT_primitive_bounding_box and GL_OES_primitive_bounding_box are enabled, writing to both "
        "gl_BoundingBoxEXT and gl_BoundingBoxOES is not supported");
  }
  // Comes before the next check, which may disable ImageExternal; a shader from 3.00 on that names
  // both extensions gets both warnings.
  if (is_named(ImageExternal) && !language.is_es100()) {
    warn(
        "GL_OES_EGL_image_external is deprecated in ESSL 3 and later versions. Use GL_OES_EGL_image_external_essl3 "
        "instead");
  }
  if (is_named(ImageExternal) && is_named(ImageExternalEssl3)) {
    warn(
        "Behavior of GL_OES_EGL_image_external ignored, GL_OES_EGL_image_external_essl3 will be used with the "
        "specified behavior.");
    language._essl_extension_behavior(ImageExternal) = Disable;
    _essl_preprocessor_switch_extension_keywords(keywords, language, ImageExternal, Disable);
  }
}

// Once both image extensions were named, ImageExternal itself is disabled, so a feature tied to it
// has to be looked up under the ESSL 3 extension instead.
Extension effective_extension(const essl_language_context& language, Extension id) {
  return id == ImageExternal && language._essl_extension_enabled(ImageExternalEssl3) ? ImageExternalEssl3 : id;
}

}  // namespace quor::essl
