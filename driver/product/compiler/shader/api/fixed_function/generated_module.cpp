// Runs a generator of a fixed-function program in a context of its own, and takes the module that it built.
#include "compiler/shader/api/fixed_function/generated_module.h"

#include <cstring>

#include "compiler/shader/api/backend.h"
#include "compiler/shader/api/memory_reserve.h"
#include "compiler/shader/lir/metadata_keys.h"
#include "compiler/shader/lir/serialize.h"
#include "compiler/shader/support/float_environment.h"

namespace quor {
namespace {

// Empty when the generator made nothing.
std::vector<uint8_t> build_module(const gles1_generated_module& generator, const cmpbe_options& options,
                                  essl_error_context& log) {
  const cmpbep_memory_reserve reserve;
  const lir::ContextPtr context = cmpbep_context_create({.options = &options,
                                                         .kind = generator.kind,
                                                         .log = &log,
                                                         .target = &generator.target,
                                                         .hooks = cmpbep_backend_hooks()});
  if (!context) return {};
  // The other stage of the program says so too.
  cmpbep_metadata_set_string(context->metadata(), lir::key::kLangDesc, "VERSION_310_ES");
  // A generator that refuses its key ends like a context that could not be made: in an empty
  // vector, which the caller turns into null.
  if (!generator.build(*context)) return {};
  // The bytes stand alone, since the context is destroyed on return.
  return cmpbep_context_serialize(*context);
}

}  // namespace

// Works in two steps: the generator's module is built and serialized in one context, then its
// bytes go through the entry point for a single shader, asked only to optimise and link. `*size`
// is written only when a block is returned.
void* gles1_compile_generated_module(const gles1_generated_module& generator, uint32_t* size, essl_alloc_function alloc,
                                     essl_free_function free) {
  const DefaultFloatEnvironment float_environment;
  essl_mempool_tracker tracker;
  _essl_mempool_tracker_init(tracker, alloc, free);
  essl_mempool arena;
  essl_error_context log;
  // The order matters: the arena draws on the tracker and the log on the arena, so the log is
  // tried only once the arena stands.
  if (!_essl_mempool_init(arena, 0, tracker) || !_essl_error_init(&log, &arena, nullptr, nullptr, 0)) return nullptr;
  cmpbe_options options;
  cmpbe_v2_init_options(&options, generator.gpu_id, generator.feature_string);
  // Set after the defaults, so that the generator's choice has the last word.
  cmpbe_v2_set_option_value(&options, CompilerOption::OptimizeUniforms, generator.optimize_uniforms);
  std::vector<uint8_t> module;
  try {
    module = build_module(generator, options, log);
  } catch (const std::bad_alloc&) {
    // The header promises null on any failure, so running out of memory while building must not
    // leave as an exception.
    return nullptr;
  }
  if (module.empty()) return nullptr;

  const cmpbe_compiler_desc compiler{.alloc = alloc, .free = free};
  const cmpbe_shader_desc shader{.target = &generator.target, .options = &options};
  const cmpbe_variant_request plain{};
  const cmpbe_shader_kind kind = generator.kind == ShaderKind::Vertex ? CMPBE_SHADER_VERTEX : CMPBE_SHADER_FRAGMENT;
  cmpbe_compile_result* results = nullptr;
  const cmpbe_result result =
      cmpbe_v2_compile_single_shader(&compiler, module.data(), module.size(), &shader, kind,
                                     CMPBE_STAGE_OPTIMIZE | CMPBE_STAGE_LINK, 1, &plain, &results);
  void* binary = nullptr;
  // The container is copied into a block of the caller's own, so that the results can be freed
  // below whatever came of the compile.
  if (result == CMPBE_OK && results && results->binary) binary = alloc(results->binary_size);
  if (binary) {
    *size = static_cast<uint32_t>(results->binary_size);
    std::memcpy(binary, results->binary, results->binary_size);
  }
  cmpbe_v2_free_compilation_result(results);
  return binary;
}

}  // namespace quor
