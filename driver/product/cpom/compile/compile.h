// The calls into the shader compiler, and the application's cache of what it made.
#pragma once

#include <optional>

#include "cpom/program_stages.h"

namespace quor {

// Fills `stages.binaries`. BadInput: the compiler refused a shader, and its message is the log.
Result gles_program_compile_stages(gles_program_stages& stages);
// Compiles one shader by itself, to the intermediate when it is deferred, else to code, and sets its log.
Result gles_shader_compile_single(gles_shader_object& shader);

// All keys begin with the build's identity, so no other build ever finds an entry.
class CacheKey {
 public:
  CacheKey();

  CacheKey& add_bytes(std::span<const uint8_t> bytes);
  CacheKey& add_text(std::string_view text);
  template <typename T>
  CacheKey& add(const T& value) {
    return add_bytes({reinterpret_cast<const uint8_t*>(&value), sizeof value});
  }
  cutils_sha1_digest finish() { return cutils_sha1_final(sha1_); }

 private:
  cutils_sha1 sha1_;
};

cutils_sha1_digest gles_shader_cache_key(const gles_shader_object& shader);
// An entry that cannot be read counts as absent, and changes nothing.
bool gles_shader_cache_load(gles_shader_object& shader, const gles_blob_cache& cache);
// Stores nothing when the device's program heap has no room for the entry.
void gles_shader_cache_store(cctx_context& device, const gles_shader_object& shader, const gles_blob_cache& cache);

// The same for the binaries of a program's stages.
bool gles_program_cache_load(cctx_context& device, gles_program_stages& stages, const gles_blob_cache& cache);
// `saved_log` is what generating the code logged, as gles_program_log_save writes it.
void gles_program_cache_store(cctx_context& device, const gles_program_stages& stages,
                              std::span<const uint8_t> saved_log, const gles_blob_cache& cache);

}  // namespace quor
