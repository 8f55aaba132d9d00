// The request by which a framebuffer driver hands out its memory as a dma-buf. Not every driver has it.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

namespace quor::gpu {

struct FramebufferExport {
  static constexpr unsigned long kCode = _IO('F', 0xFC);

  uint32_t flags;
  int32_t fd;
};

}  // namespace quor::gpu
