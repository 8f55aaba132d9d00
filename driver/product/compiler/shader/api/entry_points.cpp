// The exported functions that need no compile of their own.

#include <cstring>

#include "compiler/shader/api/compiler.h"
#include "qbs2/qbs2.h"

namespace quor {

// Most of the work here is handed on: the option calls go straight to the options module, and the
// single-shader compile is a batch of one. The other two functions consume what a compile
// returned. One frees the whole array of records, the other reads one record's container and
// prints it as text.
void cmpbe_v2_init_options(cmpbe_options* options, uint32_t gpu_id, const char* feature_string) {
  _essl_init_compiler_options(options, gpu_id, feature_string);
}

int cmpbe_v2_set_option_value(cmpbe_options* options, CompilerOption id, int32_t value) {
  return _essl_set_compiler_option_value(options, id, value);
}

cmpbe_result cmpbe_v2_compile_single_shader(const cmpbe_compiler_desc* desc, const void* source, uint64_t length,
                                            const cmpbe_shader_desc* shader, cmpbe_shader_kind kind, uint32_t stages,
                                            uint32_t variant_count, const cmpbe_variant_request* variants,
                                            cmpbe_compile_result** results) {
  // The addresses of the by-value parameters serve as arrays of length 1.
  return cmpbe_v2_compile_multiple_shaders(desc, 1, &source, &length, shader, &kind, stages, variant_count, variants,
                                           results);
}

void cmpbe_v2_free_compilation_result(cmpbe_compile_result* results) {
  if (!results) return;
  // Read before anything is freed, because the record that holds it goes too. `count` is set in
  // the first record only, so `results` must be the start of the array.
  const essl_free_function free = results->free;
  for (const cmpbe_compile_result& result : std::span(results, results->count)) {
    for (void* block : {static_cast<void*>(result.log), result.binary, result.variant_info}) {
      if (block) free(block);
    }
  }
  free(results);
}

cmpbe_result cmpbe_v2_deserialize_QBS2_to_C(const cmpbe_compiler_desc* desc, const cmpbe_compile_result* binary,
                                            char** text) {
  essl_mempool_tracker tracker{desc->alloc, desc->free};
  essl_mempool arena;
  if (!_essl_mempool_init(arena, 0, tracker)) return CMPBE_OUT_OF_MEMORY;
  const auto from_arena = [](void* pool, size_t size) {
    return _essl_mempool_alloc(*static_cast<essl_mempool*>(pool), size);
  };

  // Both streams draw on the arena; only the final text comes from the caller's `alloc`.
  cmpbe_qbs2_stream input{.context = &arena};
  cmpbe_qbs2_stream output{.context = &arena};
  cmpbe_chunk_QBS2* root = nullptr;
  cmpbe_qbs2_reader_init(input, from_arena, nullptr, nullptr, binary->binary, binary->binary_size);
  if (failed(cmpbe_qbs2_read(input, root)) || !root ||
      failed(cmpbe_qbs2_writer_init(output, from_arena, nullptr, nullptr)) || failed(cmpbe_qbs2_to_c(output, *root))) {
    return CMPBE_OUT_OF_MEMORY;
  }
  *text = static_cast<char*>(desc->alloc(output.size + 1));
  if (!*text) return CMPBE_OUT_OF_MEMORY;
  // `output.size` leaves no room for a terminator, hence the extra byte in the block.
  std::memcpy(*text, output.data, output.size);
  (*text)[output.size] = '\0';
  return CMPBE_OK;
}

}  // namespace quor
