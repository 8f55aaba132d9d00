/*
 * Turns failed host calls into a Refusal that carries their errno, and closes or duplicates owned
 * descriptors.
 */
#include "simulator/kernel/device_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quor::sim {

int checked(int result) {
  require(result >= 0, errno);
  return result;
}

void* checked(void* mapping) {
  // mmap reports failure as MAP_FAILED, not as null.
  require(mapping != MAP_FAILED, errno);
  return mapping;
}

Descriptor::~Descriptor() { close(fd_); }

int Descriptor::duplicate() const { return checked(fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }

}  // namespace quor::sim
