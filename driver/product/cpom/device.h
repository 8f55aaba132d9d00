// The program module of a device-wide context: the memory that shaders and linked programs live in.
#pragma once

#include "base/device_context.h"
#include "cmem/gpu_pool.h"

namespace quor {

struct gles_program_device {
  cmem_heap heap;
  cmem_gpu_pool descriptor_pool;  // Of shader descriptors.
};

bool gles_program_device_init(cctx_context& device);
void gles_program_device_term(cctx_context& device);

}  // namespace quor
