/*
 * Wraps the kernel driver's ioctl: each record type carries its request code, the kernel answers
 * in the caller's own record, and send_request turns `errno` into a Result.
 */
#pragma once

#include <cerrno>
#include <utility>

#include "base/base.h"
#include "osu/device.h"

namespace quor {

// The result of the call: negative, with `errno`, when the kernel refuses.
template <typename Record>
int call_kernel(int fd, Record&& record) {
  return osup_device_ioctl(fd, std::remove_reference_t<Record>::kCode, &record);
}

inline Result result_of_errno() {
  // Must run before another call can overwrite `errno`.
  return errno == ENOMEM ? Result::OutOfMemory : errno == EBUSY ? Result::Busy : Result::BadInput;
}

template <typename Record>
Result send_request(const base_context& context, Record&& record) {
  return call_kernel(base_get_fd(context), record) < 0 ? result_of_errno() : Result::Ok;
}

inline uint64_t address_of(const void* memory) { return reinterpret_cast<uint64_t>(memory); }

struct DevicePath {
  explicit DevicePath(uint32_t index);

  char text[24];
};

}  // namespace quor
