// The shared virtual memory of a context: allocations whose CPU address is also the address that kernels use.
#pragma once

#include <cstdint>

#include "cl/status.h"
#include "cmem/array.h"
#include "cutils/mutex.h"

namespace quor {

struct qcl_alloc_record;
struct qcl_context;

struct qcl_svm_allocation {
  uintptr_t start;
  uintptr_t end;
  qcl_alloc_record* record;
};

struct qcl_svm_registry {
  cutils_mutex mutex;
  cmem_array<qcl_svm_allocation> allocations;  // In the order of their creation.
};

void qcl_svm_registry_init(qcl_svm_registry& registry, qcl_context& context);
// Tells the context's callback of allocations that the application did not free, and frees them.
void qcl_svm_registry_term(qcl_svm_registry& registry, qcl_context& context);

// The allocation that holds `address`, and the offset of the address in it.
bool qcl_svm_lookup(qcl_svm_registry& registry, const void* address, qcl_alloc_record** record, uint64_t* offset);

// Null when the flags, the size or the alignment are refused, or memory ran out.
void* qcl_svm_alloc(qcl_context& context, uint64_t flags, size_t size, uint32_t alignment);
// Null and addresses of other contexts are ignored.
void qcl_svm_free(qcl_context& context, void* address);

// Host maps of an SVM allocation, for its unmap to find the size again. QCL_INVALID_VALUE when the address was not
// mapped.
qcl_status qcl_alloc_record_add_map(qcl_alloc_record& record, const void* address, uint64_t size);
qcl_status qcl_alloc_record_take_map(qcl_alloc_record& record, const void* address, uint64_t& size);

}  // namespace quor
