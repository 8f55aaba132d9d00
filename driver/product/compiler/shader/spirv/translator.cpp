// The front-end object's life: made on the stack of one compile, it reads the module into the context and is gone.

#include "compiler/shader/spirv/translator.h"

#include <new>

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/lir/call_order.h"
#include "compiler/shader/spirv/compile.h"
#include "compiler/shader/spirv/dispatch.h"
#include "compiler/shader/spirv/reader.h"

namespace quor {

spirv_translator::spirv_translator(cmpbep_context& context, const char* entry_name,
                                   const VkSpecializationInfo* specialization)
    : spirv_reader(context.log, entry_name, context.arena, static_cast<spirv_shader_kind>(context.kind()),
                   context.options.gpu_id),
      context(context),
      specialization(specialization),
      outputs(context.arena),
      initialised_variables(context.arena),
      inputs(context.arena),
      input_attachment_indices(ArenaAllocator<uint32_t>(context.arena)),
      layout(0, std::hash<const void*>(), std::equal_to<const void*>(),
             ArenaAllocator<std::pair<const void* const, uint32_t>>(context.arena)) {}

bool spirv_translator::cmpbep_spirv_prepare_values() {
  const uint64_t records = uint64_t{bound} + 1;
  const uint64_t bytes = records * sizeof(spirv_value_record);
  if (bytes > UINT32_MAX) return cmpbep_spirv_out_of_memory(*this);
  values = static_cast<spirv_value_record*>(_essl_mempool_alloc(*module_arena, bytes));
  if (values == nullptr) return cmpbep_spirv_out_of_memory(*this);
  scratch = &values[bound];
  return true;
}

bool spirv_translator::cmpbep_spirv_declare_type(uint32_t type_id) {
  // Void and function types describe no value.
  const uint32_t opcode = id(type_id).opcode;
  if (opcode == static_cast<uint32_t>(spv::Op::OpTypeVoid) || opcode == static_cast<uint32_t>(spv::Op::OpTypeFunction))
    return true;
  const uint32_t errors = log != nullptr ? _essl_error_get_error_count(log) : 0;
  if (cmpbep_spirv_build_type_record(*this, type_id) != nullptr) return true;
  if (log != nullptr && _essl_error_get_error_count(log) == errors)
    return cmpbep_spirv_invalid(*this, "Type %u is not supported\n", type_id);
  return false;
}

bool spirv_translator::cmpbep_spirv_forward_pointer(uint32_t pointer_id) {
  return cmpbep_spirv_forward_type_record(*this, pointer_id) != nullptr || cmpbep_spirv_out_of_memory(*this);
}

// Checked after each instruction, so that a module far larger is refused before its nodes take much more memory than
// its words, and again once the functions are complete.
bool spirv_translator::cmpbep_spirv_translate_instruction(uint32_t opcode, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_dispatch(*this, opcode, operands)) return false;
  if (!cmpbep_module_is_too_large(context)) return true;
  cmpbep_log_too_many_nodes(log);
  return false;
}

bool spirv_translator::cmpbep_spirv_finish() {
  if (cmpbep_module_is_too_large(context)) {
    cmpbep_log_too_many_nodes(log);
    return false;
  }
  // The order is complete even when the calls form a cycle: a cycle is the only way it fails.
  if (cmpbep_module_order_functions(context)) return true;
  if (log != nullptr) _essl_error(log, ErrorCode::S0053, 0, "Callgraph has recursion\n");
  return false;
}

spirv_compile_result cmpbep_spirv_compile(cmpbep_context& context, std::span<const uint32_t> words,
                                          const char* entry_name, const VkSpecializationInfo* specialization) {
  spirv_translator translator(context, entry_name != nullptr ? entry_name : "main", specialization);
  try {
    if (!cmpbep_spirv_read_module(translator, words)) return spirv_compile_result::Failed;
  } catch (const std::bad_alloc&) {
    cmpbep_spirv_out_of_memory(translator);
    return spirv_compile_result::OutOfMemory;
  }
  return spirv_compile_result::Ok;
}

void cmpbep_spirv_byteswap_words(uint32_t* words, size_t count) {
  for (size_t index = 0; index < count; ++index) words[index] = __builtin_bswap32(words[index]);
}

}  // namespace quor
