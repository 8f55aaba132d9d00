// The kernels that device-side enqueues launch, kept by program and name, so that a kernel which enqueues the same
// block many times makes its kernel once. The cache is the process's, of a few entries, and holds each entry's kernel,
// and with it the program, only while a launch family of that program lives: once the last one has completed, the
// program's entries go, and the application's release of the program is its last again.
#pragma once

#include <cstddef>

#include "cl/status.h"

namespace quor {

struct qcl_kernel;
struct qcl_program;

inline constexpr size_t kKernelCacheEntries = 16;
inline constexpr size_t kKernelCacheNameSize = 128;  // Names are told apart over at most this many characters.

// The program's kernel of that name, with a reference for the caller, which has the kernel to itself until it gives
// it back: a kernel in use is not handed out again, another is made. Null with the status of the creation.
qcl_kernel* qcl_kernel_cache_take(qcl_program& program, const char* name, qcl_status& status);
// Gives back what a take returned, with its reference. Null is ignored.
void qcl_kernel_cache_give_back(qcl_kernel* kernel);

// Counts the launch families of the program: the entries of a program stay only while one lives.
void qcl_kernel_cache_family_begin(qcl_program& program);
void qcl_kernel_cache_family_end(qcl_program& program);

// Drops the cache's kernels of the program; those in use go once they are given back.
void qcl_kernel_cache_drop_program(qcl_program& program);

}  // namespace quor
