// The object behind a VkSemaphore: binary, with one payload that a signal fills and a wait empties, or a timeline,
// with a value that only grows.
//
// A timeline keeps one signal record per submitted signal, oldest first. Each carries the binary payload that its
// submission signalled, which every later wait for the value copies, and the internal fence of that submission, whose
// completion moves the value on.
#pragma once

#include <cstdint>

#include "vulkan/src/commands/semaphore_payload.h"
#include "vulkan/src/object.h"

namespace quor::vulkan {

struct device;
struct fence;
struct semaphore;

struct timeline_signal {
  semaphore* owner = nullptr;
  uint64_t value = 0;
  uint32_t host_waiters = 0;  // While any, the record is not retired.
  semaphore_payload signal;
  fence* submission = nullptr;  // Signalled when the signalling work has completed; one reference held.
  timeline_signal* next = nullptr;
};

struct semaphore {
  object_header header{object_type::semaphore};
  bool timeline = false;
  bool temporary_import = false;
  vulkan::device* device = nullptr;
  semaphore_payload payload;  // Of a binary semaphore.
  // Of a timeline: the completed value and the highest value submitted for signalling or set by the host.
  uint64_t current = 0;
  uint64_t pending = 0;
  timeline_signal* signals = nullptr;
};

}  // namespace quor::vulkan
