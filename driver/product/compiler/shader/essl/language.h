// The dialect of one shader: its language version, extensions and pragmas.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "compiler/shader/support/backend_target.h"
#include "cutils/flags.h"

namespace quor::essl {

// Bits, so that they form sets; a later version is also greater.
enum class Version : uint8_t { Unknown = 0, Es100 = 1, Es300 = 2, Es310 = 4, Es320 = 8 };
QUOR_FLAG_ENUM(Version);
using Versions = Flags<Version>;

inline constexpr Versions kNever;
inline constexpr Versions kOnly100 = Version::Es100;
inline constexpr Versions kFrom320 = Version::Es320;
inline constexpr Versions kFrom310 = kFrom320 | Version::Es310;
inline constexpr Versions kFrom300 = kFrom310 | Version::Es300;
inline constexpr Versions kAlways = kFrom300 | kOnly100;

// "300" and "es". Version 100 has an empty profile.
const char* _essl_version_name(Version version);
const char* _essl_version_profile(Version version);
Version _essl_version_from_name(std::string_view name);

// Some have an EXT and an OES name. After preprocessing the OES one, which has no suffix here, answers for both.
enum class Extension : uint8_t {
#define QUOR_EXTENSION(enumerator, name, nameable, included) enumerator,
#include "compiler/shader/essl/extensions.def"
#undef QUOR_EXTENSION
  Count,
};

struct ExtensionInfo {
  Extension id;
  const char* name;
  Versions nameable_in;
  Versions included_in;
};

inline constexpr ExtensionInfo essl_extension_table[] = {
#define QUOR_EXTENSION(enumerator, name, nameable, included) {Extension::enumerator, name, nameable, included},
#include "compiler/shader/essl/extensions.def"
#undef QUOR_EXTENSION
};

enum class essl_extension_behavior : uint8_t { Disable, Warn, Enable };

struct Pragmas {
  bool invariant_all = false;
  bool atest_wait_on_6_7 = false;
  bool disable_alpha_to_coverage = false;
  bool disable_vertex_shader_output_rewrites = false;
  bool use_input_structured_buffer = false;
  bool use_output_structured_buffer = false;
};

struct essl_language_context {
  ShaderKind stage = ShaderKind::Vertex;
  cmpbe_options* options = nullptr;
  Version version = Version::Unknown;
  std::array<essl_extension_behavior, static_cast<size_t>(Extension::Count)> behaviors = {
      essl_extension_behavior::Enable};  // Extension::None is always on.
  Pragmas pragmas;

  cmpbep_backend_target target() const { return cmpbep_create_backend_target(stage, *options); }

  essl_extension_behavior& _essl_extension_behavior(Extension id) { return behaviors[static_cast<size_t>(id)]; }
  essl_extension_behavior _essl_extension_behavior(Extension id) const { return behaviors[static_cast<size_t>(id)]; }

  // By a directive, or as a part of the language version.
  bool _essl_extension_enabled(Extension id) const {
    return _essl_extension_behavior(id) != essl_extension_behavior::Disable ||
           essl_extension_table[static_cast<size_t>(id)].included_in.has_any(version);
  }
  bool is_es100() const { return version == Version::Es100; }
  bool is_tessellation() const { return stage == ShaderKind::TessControl || stage == ShaderKind::TessEvaluation; }
  // The stages whose inputs are arrays with an element for each vertex.
  bool has_per_vertex_inputs() const { return is_tessellation() || stage == ShaderKind::Geometry; }
};

// The external sampler type comes with either of two extensions. For the older one this gives the one in force.
Extension effective_extension(const essl_language_context& language, Extension id);

// The name, or the two names, by which a notice calls the extension.
const char* extension_notice_name(Extension id);

}  // namespace quor::essl
