// The program-scope variables of a program on a device: one internal buffer that holds the structure the compiler
// gathers them into. Kernels' code names its address, which the loader writes in; the first kernel loaded after the
// buffer is made brings its initial values.
#pragma once

#include <cstdint>
#include <span>

#include "cl/kernel_binary.h"
#include "cl/status.h"

namespace quor {

class qcl_compiler_interface;
struct qcl_context;

// Under the interface's lock: makes the buffer when the current build has variables and the interface has none.
// QCL_OUT_OF_HOST_MEMORY, QCL_MEM_OBJECT_ALLOCATION_FAILURE or QCL_OUT_OF_RESOURCES when it cannot be had.
qcl_status qcl_program_scope_prepare(qcl_compiler_interface& interface, qcl_context& context);
// What the code of the interface's kernels may name: the buffer's address, when there is a buffer.
std::span<const qcl_external_symbol> qcl_program_scope_symbols(const qcl_compiler_interface& interface);
// Under the interface's lock: writes the binary's initial values into a buffer that has none yet, its pointers made
// GPU addresses.
void qcl_program_scope_initialise(qcl_compiler_interface& interface, const qcl_binary& binary);
// The buffer's GPU address, 0 without one.
uint64_t qcl_program_scope_address(const qcl_compiler_interface& interface);
// Drops the buffer, for a build that begins anew.
void qcl_program_scope_release(qcl_compiler_interface& interface);

}  // namespace quor
