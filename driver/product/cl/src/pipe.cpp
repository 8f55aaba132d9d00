/*
 * Makes OpenCL pipes as memory objects and answers queries about them. qcl_pipe_create asks
 * qcl_mem_get_backing for storage at once, because the zeroed state and the header must be in
 * place before a kernel uses the pipe.
 */
#include <cstring>

#include "cl/context.h"
#include "cl/info.h"
#include "cl/memory.h"

namespace quor {
namespace {

// The pipe's storage: a header, the state that kernels keep, a slot a packet, then the packets.
struct PipeHeader {
  uint32_t max_packets;
  uint32_t packet_size;
};
static_assert(sizeof(PipeHeader) == 8);
constexpr uint64_t kPipeStateSize = 44;
constexpr uint64_t kPipeSlotSize = 12;

}  // namespace

qcl_mem_object* qcl_pipe_create(qcl_context& context, uint64_t flags, uint32_t packet_size, uint32_t max_packets,
                                qcl_status& status) {
  // Eight packets of 16 bytes take 44 + (12 + 16) * 8 = 268 bytes; the header's 8 bytes lie within
  // the first 44.
  const uint64_t size = kPipeStateSize + (kPipeSlotSize + packet_size) * uint64_t{max_packets};
  qcl_mem_object* pipe = qcl_mem_create(context, MemKind::Pipe, size, flags, nullptr, status);
  if (!pipe) return nullptr;
  pipe->pipe = {packet_size, max_packets};
  qcl_backing* backing = qcl_mem_get_backing(*pipe);
  uint8_t* storage = backing ? backing->cpu_address() + pipe->origin : nullptr;
  if (!storage) {
    qcl_release(pipe);
    status = QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    return nullptr;
  }
  std::memset(storage, 0, size);
  // The header goes in after the zeroing, which would wipe it, and names max_packets first, the
  // reverse of pipe->pipe.
  const PipeHeader header = {max_packets, packet_size};
  std::memcpy(storage, &header, sizeof header);
  backing->flush_range(pipe->origin, size);
  status = QCL_SUCCESS;
  return pipe;
}

qcl_status qcl_pipe_get_info(qcl_mem_object& pipe, cl_pipe_info name, size_t size, void* value, size_t* size_ret) {
  switch (name) {
    case CL_PIPE_PACKET_SIZE: return qcl_answer<cl_uint>(pipe.pipe.packet_size, size, value, size_ret);
    case CL_PIPE_MAX_PACKETS: return qcl_answer<cl_uint>(pipe.pipe.max_packets, size, value, size_ret);
    default: return qcl_answer_bytes(nullptr, 0, size, value, size_ret);
  }
}

}  // namespace quor
