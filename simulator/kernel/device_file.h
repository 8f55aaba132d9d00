// An open simulated device. Its descriptor is a real one, so that poll, dup and lseek work on it as they are.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>

namespace quor::sim {

// Thrown by anything below a device call, which then fails with this `errno`.
struct Refusal {
  int error;
};

inline void require(bool condition, int error = EINVAL) {
  if (!condition) throw Refusal{error};
}

// Passes the result of a host call through, or its failure on.
int checked(int result);
void* checked(void* mapping);

// Owns a host descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(checked(fd)) {}
  Descriptor(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  // A new descriptor for the caller.
  int duplicate() const;

 private:
  int fd_;
};

struct DeviceMapping {
  void* address;
  std::function<void()> on_unmap;  // May be empty.
};

class DeviceFile {
 public:
  virtual ~DeviceFile() = default;

  virtual const Descriptor& descriptor() const = 0;
  virtual int ioctl(unsigned long request, void* argument) = 0;
  virtual DeviceMapping mmap(size_t size, int protection, uint64_t offset) = 0;
  virtual ssize_t read(void*, size_t) { throw Refusal{EINVAL}; }
};

}  // namespace quor::sim
