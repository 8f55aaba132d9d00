/*
 * Carves page ranges out of shared memory files, each mapped once as a whole, and wraps files that
 * others made in the same `Pages` form. A `Pages` only borrows its descriptor and host pointer;
 * the deleter of its shared pointer holds the file that owns them, so ranges may outlive the pool.
 */
#include "simulator/kernel/pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "gpu/kernel/memory_flags.h"
#include "simulator/kernel/range_allocator.h"

namespace quor::sim {
namespace {

constexpr uint64_t kFileSize = kGiB;

// A whole file, mapped for the GPU.
struct MappedFile {
  MappedFile(int fd, uint64_t size, int protection) : descriptor(fd), size(size) {
    view = static_cast<uint8_t*>(checked(mmap(nullptr, size, protection, MAP_SHARED | MAP_NORESERVE, fd, 0)));
  }
  ~MappedFile() { munmap(view, size); }

  Descriptor descriptor;
  uint64_t size;
  uint8_t* view;
};

int create_memory_file(uint64_t size) {
  Descriptor file(memfd_create("quor-gpu-memory", MFD_CLOEXEC));
  checked(ftruncate(file.get(), size));
  return file.duplicate();
}

}  // namespace

struct PagePool::File : MappedFile {
  explicit File(uint64_t size) : MappedFile(create_memory_file(size), size, PROT_READ | PROT_WRITE), ranges(0, size) {}

  std::mutex mutex;
  RangeAllocator ranges;
};

void Pages::discard(uint64_t start, uint64_t bytes) const {
  fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset + start, bytes);
}

void* Pages::map(void* address, uint64_t start, uint64_t bytes, int protection) const {
  // Comparing with `size - start` cannot overflow as `start + bytes` could: of 0x4000 bytes, a
  // start of 0x3000 leaves at most 0x1000.
  require(fd >= 0 && start <= size && bytes <= size - start);
  return checked(
      mmap(address, bytes, protection, MAP_SHARED | MAP_NORESERVE | (address ? MAP_FIXED : 0), fd, offset + start));
}

std::shared_ptr<Pages> PagePool::allocate(uint64_t size) {
  for (size_t index = 0;; ++index) {
    // The loop ends here at the latest, as a new file has room for the request: 3 GiB gets a file
    // of 3 GiB, anything up to 1 GiB a file of that size.
    if (index == files_.size()) files_.push_back(std::make_shared<File>(std::max(size, kFileSize)));
    std::shared_ptr<File> file = files_[index];
    std::lock_guard lock(file->mutex);
    std::optional<uint64_t> offset = file->ranges.allocate(size);
    if (!offset) continue;
    return {new Pages{file->descriptor.get(), *offset, file->view + *offset, size}, [file](Pages* pages) {
              // Discarding must come before the range is freed: afterwards another allocation
              // could own it and lose its data.
              pages->discard(0, pages->size);
              std::lock_guard lock(file->mutex);
              file->ranges.free(pages->offset, pages->size);
              delete pages;
            }};
  }
}

std::shared_ptr<Pages> import_dma_buf(int fd, bool writable) {
  struct stat status;
  checked(fstat(fd, &status));
  require(S_ISREG(status.st_mode) && status.st_size > 0);
  uint64_t size = pages_of(status.st_size) * kPageSize;
  auto file = std::make_shared<MappedFile>(checked(fcntl(fd, F_DUPFD_CLOEXEC, 0)), size,
                                           PROT_READ | (writable ? PROT_WRITE : 0));
  // The deleter captures the file only to keep its mapping and descriptor alive.
  return {new Pages{file->descriptor.get(), 0, file->view, size}, [file](Pages* pages) { delete pages; }};
}

}  // namespace quor::sim
