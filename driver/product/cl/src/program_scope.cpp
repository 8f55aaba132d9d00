/*
 * Gives a program's interface a buffer for its program-scope data and fills it from the finished
 * binary. Preparing comes first, because the buffer's GPU address is offered as an external
 * symbol. Initialising then copies the values in once, guarded by the pending flag, and turns
 * stored offsets into addresses. The state lives in the interface's program_scope until it is
 * released.
 */
#include "cl/program_scope.h"

#include <cstring>

#include "cl/launch.h"
#include "cl/memory.h"
#include "cl/program.h"

namespace quor {

qcl_status qcl_program_scope_prepare(qcl_compiler_interface& interface, qcl_context& context) {
  qcl_program_scope& scope = interface.program_scope;
  const uint64_t size = interface.get_program_scope_size();
  if (scope.buffer || size == 0) return QCL_SUCCESS;
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* buffer = qcl_mem_create_internal(context, size, status);
  if (!buffer) return status;
  qcl_backing* backing = qcl_mem_get_backing(*buffer);
  if (!backing || !backing->gpu_address()) {
    qcl_release(buffer);
    return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  }
  // Written only after both checks, so a failure leaves the scope empty and a later call can try
  // again.
  scope.buffer = buffer;
  scope.symbol = {qcl_launch_symbol_name(qcl_launch_symbol::ProgramScopeStruct), backing->gpu_address()};
  scope.pending = true;
  return QCL_SUCCESS;
}

std::span<const qcl_external_symbol> qcl_program_scope_symbols(const qcl_compiler_interface& interface) {
  const qcl_program_scope& scope = interface.program_scope;
  if (!scope.buffer) return {};
  return {&scope.symbol, 1};
}

void qcl_program_scope_initialise(qcl_compiler_interface& interface, const qcl_binary& binary) {
  qcl_program_scope& scope = interface.program_scope;
  if (!scope.pending) return;
  scope.pending = false;
  if (!binary.has_program_scope_values) return;
  qcl_backing& backing = *qcl_mem_get_backing(*scope.buffer);
  const uint64_t size = std::min<uint64_t>(binary.program_scope_values.size(), scope.buffer->size);
  uint8_t* data = backing.cpu_address();
  std::memcpy(data, binary.program_scope_values.data(), size);
  for (uint32_t offset : binary.program_scope_pointers) {
    // With a size of 16, a pointer at offset 8 just fits, while one at 12 would end at 20 and is
    // skipped.
    if (offset + sizeof(uint64_t) > size) continue;
    uint64_t pointer;
    std::memcpy(&pointer, data + offset, sizeof pointer);
    // The binary stores pointers relative to the buffer's start: 0x10 with the buffer at 0x1000
    // becomes 0x1010.
    pointer += scope.symbol.address;
    std::memcpy(data + offset, &pointer, sizeof pointer);
  }
  backing.flush_range(0, size);
}

uint64_t qcl_program_scope_address(const qcl_compiler_interface& interface) {
  return interface.program_scope.buffer ? interface.program_scope.symbol.address : 0;
}

void qcl_program_scope_release(qcl_compiler_interface& interface) {
  qcl_program_scope& scope = interface.program_scope;
  qcl_release(std::exchange(scope.buffer, nullptr));
  scope = {};
}

}  // namespace quor
