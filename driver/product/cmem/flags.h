#pragma once

#include "base/memory_channel.h"
#include "gpu/kernel/memory_flags.h"

namespace quor {

// What every allocator is set up with: `{MemChannel::CframeHost}` for host memory,
// `{MemChannel::FramePool, MemFlag::ReadWrite | MemFlag::Keep}` for GPU memory.
struct cmem_flags {
  MemChannel channel = MemChannel::Unnamed;
  Flags<MemFlag> memory = {};

  bool keeps() const { return memory.has(MemFlag::Keep); }
  bool operator==(const cmem_flags&) const = default;
};

}  // namespace quor
