// The simulated machine's physical memory.
//
// Pages are ranges of large memory files, so that the same ones can be mapped for the driver, in an alias and for the
// GPU. The GPU sees each file through one mapping of its own: that keeps the count of host mappings low, and whatever
// the driver unmaps while a job runs cannot crash the simulator.
#pragma once

#include <memory>
#include <vector>

#include "simulator/kernel/device_file.h"

namespace quor::sim {

struct Pages {
  int fd;  // -1 for the application's own memory, which cannot be mapped again.
  uint64_t offset;
  uint8_t* host;
  uint64_t size;

  // Gives the pages of a range back to the host. They read as zero afterwards.
  void discard(uint64_t start, uint64_t bytes) const;
  // Maps a range for the CPU, at `address` unless that is null.
  void* map(void* address, uint64_t start, uint64_t bytes, int protection) const;
};

// Whether a call is safe from several threads is up to the caller; the pages themselves may go on any thread.
class PagePool {
 public:
  std::shared_ptr<Pages> allocate(uint64_t size);

 private:
  struct File;
  std::vector<std::shared_ptr<File>> files_;
};

std::shared_ptr<Pages> import_dma_buf(int fd, bool writable);

}  // namespace quor::sim
