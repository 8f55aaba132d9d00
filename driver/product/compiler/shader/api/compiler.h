// The exported interface of the shader compiler. Calls from different threads are independent.
#pragma once

#include <cstdint>

#include "compiler/shader/support/backend_target.h"
#include "compiler/shader/support/mempool.h"
#include "compiler/shader/support/options.h"
#include "compiler/shader/support/pipeline_layout.h"

namespace quor {

struct cblend_shader_key;
struct cutils_strdict;

enum cmpbe_result : int32_t {
  CMPBE_OK = 0,
  CMPBE_OUT_OF_MEMORY = 2,
  CMPBE_FAILED = 3,  // The logs say why, if the shaders are at fault.
};

enum cmpbe_shader_kind : uint32_t {
  CMPBE_SHADER_VERTEX = 1,
  CMPBE_SHADER_TESS_CONTROL = 2,
  CMPBE_SHADER_TESS_EVALUATION = 3,
  CMPBE_SHADER_GEOMETRY = 4,
  CMPBE_SHADER_FRAGMENT = 5,
  CMPBE_SHADER_COMPUTE = 6,
};

// The stages of a call. Without the first, the sources are the binaries of an earlier call that lacked the last.
enum : uint32_t {
  CMPBE_STAGE_FRONT_END = 1 << 0,
  CMPBE_STAGE_OPTIMIZE = 1 << 1,
  CMPBE_STAGE_LINK = 1 << 2,  // Links the shaders, chooses their variants and generates code.

  CMPBE_STAGES_COMPILE = CMPBE_STAGE_FRONT_END | CMPBE_STAGE_OPTIMIZE,
  CMPBE_STAGES_ALL = CMPBE_STAGES_COMPILE | CMPBE_STAGE_LINK,
};

inline constexpr uint32_t CMPBE_MAX_SHADERS = 8;
inline constexpr uint32_t CMPBE_MAX_VARIANTS = 64;
inline constexpr uint32_t CMPBE_VARIANT_INFO_BYTES = 992;

struct cmpbe_compiler_desc {
  // For the results, the arenas of the syntax trees and the LIR, and the compile contexts. The working memory of the
  // passes and of LLVM comes from operator new.
  essl_alloc_function alloc;
  essl_free_function free;
  void* codegen_user;
  uint32_t gpu_id;  // For the default options; 0 is the default GPU.
  uint16_t disabled_views_mask;
  cmpbep_structured_buffer_info structured_buffers;
  cmpbep_descriptor_layout descriptor_layout;
  bool codegen_flag_a;           // Detailed statistics.
  bool codegen_flag_b;           // Statistics, in the results' `variant_info`.
  bool split_position_variants;  // Each vertex variant may become a position shader and an attribute shader.
  bool pilot_variants;
  bool spirv_input;
  bool text_serialization;  // There is no text form, so a call that would write one fails.
  bool single_threaded;
};

struct cmpbe_shader_desc {
  const char* name;  // GLSL ES: a preamble, or null. SPIR-V: the entry point; null means "main".
  union {
    uint32_t count;  // GLSL ES: the strings that lie one after the other in the source; 0 means one.
    const void* specialization;
  } count_or_spec;
  union {
    const int32_t* lengths;  // Of those strings.
    uint32_t primitive_class;
  } lengths_or_class;
  const cmpbep_backend_target* target;  // May be null.
  const cmpbe_options* options;         // Null for the defaults.
};

struct cmpbe_variant_request {
  uint32_t flags;  // Of gpu::ShaderVariant.
  // Read from the first request only: the locations that the application bound to attribute names, each stored as the
  // value itself. May be null.
  const cutils_strdict* pipeline_state;
  bool has_xfb;  // Outputs are captured, so none may be dropped.
};

struct cmpbe_compile_result {
  uint32_t error_count;
  uint32_t warning_count;
  char* log;
  void* binary;  // A QBS2 container after CMPBE_STAGE_LINK, else the serialised compile. May be null after a failure.
  uint64_t binary_size;
  void* variant_info;  // CMPBE_VARIANT_INFO_BYTES for each entry point.
  essl_free_function free;
  uint32_t count;  // Of the records; in the first one only.
};

extern "C" {

void cmpbe_v2_init_options(cmpbe_options* options, uint32_t gpu_id, const char* feature_string);
// Returns 1, or 0 for an unknown id.
int cmpbe_v2_set_option_value(cmpbe_options* options, CompilerOption id, int32_t value);

// Compiles the shaders of one program. `*results` receives one record for each, or null; the caller frees them whatever
// the outcome. `lengths` are in bytes. `shaders` may be null, for the defaults.
cmpbe_result cmpbe_v2_compile_multiple_shaders(const cmpbe_compiler_desc* desc, uint32_t count,
                                               const void* const* sources, const uint64_t* lengths,
                                               const cmpbe_shader_desc* shaders, const cmpbe_shader_kind* kinds,
                                               uint32_t stages, uint32_t variant_count,
                                               const cmpbe_variant_request* variants, cmpbe_compile_result** results);

cmpbe_result cmpbe_v2_compile_single_shader(const cmpbe_compiler_desc* desc, const void* source, uint64_t length,
                                            const cmpbe_shader_desc* shader, cmpbe_shader_kind kind, uint32_t stages,
                                            uint32_t variant_count, const cmpbe_variant_request* variants,
                                            cmpbe_compile_result** results);

// Frees the records and all they point to. Null is ignored.
void cmpbe_v2_free_compilation_result(cmpbe_compile_result* results);

// Prints the result's container as C source, into a block from the description's `alloc`.
cmpbe_result cmpbe_v2_deserialize_QBS2_to_C(const cmpbe_compiler_desc* desc, const cmpbe_compile_result* binary,
                                            char** text);

// The number of variant bits; and their names and values, where a pointer is given.
uint32_t cmpbep_v2_get_variant_info(const char* const** names, const uint32_t** bits);

// A QBS2 container with the blend shader for `key`, in a block from `alloc`. Null on failure.
void* cmpbe_blend_shadergen_generate_shader(const cblend_shader_key* key, uint32_t* size, uint32_t gpu_id,
                                            const char* feature_string, essl_alloc_function alloc,
                                            essl_free_function free);

}  // extern "C"

}  // namespace quor
