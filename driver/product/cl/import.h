// Buffers over memory that the application imports without a copy.
#pragma once

#include <cstdint>

#include "cl/status.h"

namespace quor {

struct qcl_context;
struct qcl_mem_object;

enum class qcl_import_type : uint32_t { Host = 0, DmaBuf = 1 };

struct qcl_import {
  qcl_import_type type = qcl_import_type::Host;
  bool host_consistent = false;  // A dma-buf that the host also writes through its own mapping.
};

// The size that asks for the whole of a dma-buf.
inline constexpr uint64_t kImportWholeDmaBuf = UINT64_MAX;

// `memory` is the host address, or the descriptor of the dma-buf. The buffer keeps the imported pages until it is
// destroyed; the application's memory and descriptor stay the application's. QCL_INVALID_VALUE for a dma-buf whose
// size cannot be found, QCL_OUT_OF_HOST_MEMORY when the import fails or holds fewer bytes than asked.
qcl_mem_object* qcl_mem_import(qcl_context& context, uint64_t flags, const qcl_import& import, uint64_t size,
                               void* memory, qcl_status& status);
// The bytes of a dma-buf.
qcl_status qcl_mem_import_size(const qcl_import& import, void* memory, uint64_t& size);

}  // namespace quor
