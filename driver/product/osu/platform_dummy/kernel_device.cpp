// Device calls for a machine that has the GPU.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "osu/device.h"

// Each call here goes straight to the kernel function with its result and errno untouched, so
// callers see the plain POSIX conventions.
int osup_device_open(const char* path, int flags) { return open(path, flags); }
int osup_device_close(int fd) { return close(fd); }
int osup_device_fstat(int fd, struct stat* status) { return fstat(fd, status); }
int osup_device_ioctl(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }
ssize_t osup_device_read(int fd, void* buffer, size_t size) { return read(fd, buffer, size); }
int osup_device_munmap(void* address, size_t size) { return munmap(address, size); }

// The kernel picks the address, and MAP_SHARED makes writes reach the device's memory, not a
// private copy. Failure is MAP_FAILED, not null.
void* osup_device_mmap(size_t size, int protection, int fd, uint64_t offset) {
  return mmap(nullptr, size, protection, MAP_SHARED, fd, static_cast<off_t>(offset));
}
