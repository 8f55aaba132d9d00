// One shader on its way from source to binary. Its owner serialises access.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/device_context.h"
#include "cpom/blob_cache.h"
#include "cpom/stage.h"
#include "cutils/ref_ptr.h"
#include "cutils/result.h"
#include "cutils/sha1.h"

namespace quor {

// From the names of vertex inputs to their locations.
using gles_attribute_bindings = std::map<std::string, uint32_t, std::less<>>;

struct gles_source_text {
  std::string text;              // All strings, joined.
  std::vector<int32_t> lengths;  // Of each string.
};

struct gles_shader_object {
  RefCount references;
  ProgramStage stage;
  bool deferred;  // A compile only checks the source; code is generated when the program is linked.
  bool fast_path_variants;
  bool robust_access = false;
  bool internal = false;

  gles_source_text source;

  // What the last compile saw and made. A new source changes none of it.
  gles_source_text compiled_source;
  cutils_sha1_digest key = {};
  bool compile_status = false;
  std::string log;
  std::vector<uint8_t> intermediate;  // Empty when the compile was served by the cache.
  std::vector<uint8_t> binary;        // Of a shader that is not deferred, or that came as a binary.
};

// Null when memory ran out.
RefPtr<gles_shader_object> gles_shader_object_create(cctx_context& device, ProgramStage stage, bool deferred,
                                                     bool fast_path_variants);
inline void ref_retain(gles_shader_object* shader) { shader->references.retain(); }
void ref_release(gles_shader_object* shader);

// Bounds every memory access of the code. It takes effect at the next compile, and is part of the key under which that
// compile is cached.
inline void gles_shader_object_set_robust(gles_shader_object& shader, bool robust) { shader.robust_access = robust; }
// Marks a shader of the driver's own, which no application sees.
inline void gles_shader_object_set_internal(gles_shader_object& shader, bool internal) { shader.internal = internal; }

// A string is terminated when `lengths` is null or its length is negative; a null string is empty.
void gles_shader_object_set_source(gles_shader_object& shader, std::span<const char* const> strings,
                                   const int32_t* lengths);
// Takes a copy of a QBS2 container in place of a compile.
void gles_shader_object_set_binary(gles_shader_object& shader, std::span<const uint8_t> binary);

// A source with errors is no failure: `compile_status` and `log` tell. `cache` may be null.
Result gles_shader_compile(cctx_context& device, gles_shader_object& shader, const gles_blob_cache* cache);
// The code of a shader of the driver's own, as gles_shader_compile makes it for a shader that is not deferred, but with
// no device: the build compiles the driver's prebuilt shaders with it. Empty, with the compiler's message in `log`,
// when the source does not compile.
std::vector<uint8_t> gles_shader_compile_internal(ProgramStage stage, std::string_view source, std::string& log);

}  // namespace quor
