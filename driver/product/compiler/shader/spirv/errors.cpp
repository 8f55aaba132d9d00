// The failures of a translation: out of memory, an internal fault, or an invalid module with its message.

#include <cstdarg>

#include "compiler/shader/spirv/translator.h"

namespace quor {

spirv_reader::spirv_reader(essl_error_context* log, const char* entry_name, essl_mempool& compile_arena,
                           spirv_shader_kind shader_kind, uint32_t gpu_id)
    : log(log), entry_name(entry_name), compile_arena(&compile_arena), shader_kind(shader_kind), gpu_id(gpu_id) {}

// Returns false, as the two reports below do, so that a caller can report and fail in one return
// statement. Without a log it fails just the same, but silently.
bool cmpbep_spirv_out_of_memory(spirv_reader& reader) {
  if (reader.log != nullptr) _essl_error(reader.log, ErrorCode::OutOfMemory, 0, "Out of memory\n");
  return false;
}

bool cmpbep_spirv_internal_error(spirv_reader& reader) {
  if (reader.log != nullptr) _essl_error(reader.log, ErrorCode::InternalError, 0, "Internal compiler error\n");
  return false;
}

// Formats as printf does, so the arguments must match the format. Leaving before va_start when
// there is no log keeps va_start and va_end paired.
bool cmpbep_spirv_invalid(spirv_reader& reader, const char* format, ...) {
  if (reader.log == nullptr) return false;
  va_list arguments;
  va_start(arguments, format);
  _essl_verror(reader.log, ErrorCode::InvalidSpirv, 0, format, arguments);
  va_end(arguments);
  return false;
}

}  // namespace quor
