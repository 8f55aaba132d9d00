// Fences, and the other descriptors that the kernel driver hands out.

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "base/src/request.h"
#include "cutils/cstr.h"

namespace quor {

Result base_stream_create(base_context& context, int& fd, const void* owner) {
  gpu::CreateFenceStream request{};
  // Without its leading zeros the pointer leaves room for a process id of any length.
  int length = cutils_cstr_snprintf(request.name, sizeof request.name, "quortl_%d_%#zx", getpid(), address_of(owner));
  if (length < 0) return Result::BadInput;
  // A length equal to the array's size is already too long, since the terminator needs a byte. A
  // shortened name is refused, not sent.
  if (static_cast<size_t>(length) >= sizeof request.name) return Result::OutOfMemory;
  int stream = call_kernel(context.fd, request);
  if (stream < 0) return Result::BadInput;
  fd = stream;
  return Result::Ok;
}

// The kernel checks a duplicate, which the caller owns in `slot` on success and which outlives
// `fd`. On failure the duplicate is closed and `slot` holds kClosedFence.
Result base_fence_validate(base_context& context, int& slot, int fd) {
  slot = base_fence_dup(fd);
  Result result = slot < 0 ? Result::BadInput : send_request(context, gpu::ValidateFence{.fd = slot});
  if (failed(result)) base_fence_close_checked(slot);
  return result;
}

// The copy is close-on-exec from the moment it exists, so no exec in another thread can leak it.
int base_fence_dup(int slot) { return fcntl(slot, F_DUPFD_CLOEXEC, 0); }

void base_fence_close(int& slot) { base_close_fd(std::exchange(slot, kClosedFence)); }

void base_fence_close_checked(int& slot) {
  if (slot >= 0) base_close_fd(slot);
  slot = kClosedFence;
}

gpu::FenceRecord base_fence_init_from(int stream_fd) { return {.fd = -1, .stream_fd = stream_fd}; }

void base_close_fd(int fd) { close(fd); }

Result base_tlstream_acquire(base_context& context, int& fd, uint32_t flags) {
  int stream = call_kernel(context.fd, gpu::AcquireTimeline{.flags = flags});
  // EBUSY counts as success without a stream: the result is Ok and `fd` is -1, so callers must
  // look at both.
  if (stream < 0 && errno != EBUSY) return Result::BadInput;
  fd = stream < 0 ? -1 : stream;
  return Result::Ok;
}

}  // namespace quor
