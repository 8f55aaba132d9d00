// The simulated devices' open files, by descriptor.
//
// Every device call finds its file here, and the driver's threads make them all the time: the back end submits and
// reads events while a client makes its memory visible to the GPU. A lock, or a count of references in the file, would
// be a line that each of them writes in turn, and each call would wait for the line to come from the thread that wrote
// it last. So a call marks the file that it uses in a line of its own thread's, and writes nothing that another thread
// writes; a close takes the file out of the table and leaves it to be destroyed once no thread marks it. A close never
// waits for a call, not even one that blocks: the file is destroyed once the last of them has returned, on the thread
// of that call or of a call or close of another file that ends at the same time.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "cutils/prefetch.h"
#include "simulator/kernel/device_file.h"

namespace quor::sim {

class OpenFileTable {
  struct Entry;

 public:
  // Descriptors from 0 to this, excluded, can hold a file; the system gives a process none beyond.
  static constexpr int kDescriptorLimit = 1 << 20;
  // How many calls one thread can be making at once, each within the one before, and find their files without a
  // lock. A call deeper than that, or of a thread that could get no marks, takes the table's lock to find its file,
  // and holds a reference to it.
  static constexpr unsigned kNestedCalls = 4;

  OpenFileTable();
  ~OpenFileTable();
  OpenFileTable(const OpenFileTable&) = delete;
  OpenFileTable& operator=(const OpenFileTable&) = delete;

  // Adds the file under the descriptor, taking out the one it held, if any. Throws a Refusal (EMFILE) for a
  // descriptor beyond the limit, and std::bad_alloc without memory, which leaves the descriptor as it was and keeps
  // nothing of the file.
  void add(int fd, std::shared_ptr<DeviceFile> file);
  // Takes the file out, if the descriptor holds one. It is destroyed now, or once the last call that uses it returns:
  // by that call, or by a call or close of another file that ends at the same time.
  void remove(int fd);

  // The file that a descriptor holds, for the length of one call on the calling thread. Null where it holds none.
  class Use {
   public:
    Use(OpenFileTable& table, int fd);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    DeviceFile* get() const { return file_; }
    DeviceFile* operator->() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

   private:
    OpenFileTable& table_;
    DeviceFile* file_ = nullptr;
    std::atomic<const void*>* mark_ = nullptr;  // The thread's mark, while it marks an entry.
    unsigned* depth_ = nullptr;                 // How many of its marks the thread's calls hold, with this one.
    std::shared_ptr<DeviceFile> held_;          // The reference of a call that could not mark.
  };

 private:
  static constexpr int kBlockBits = 10;
  static constexpr int kBlockSize = 1 << kBlockBits;
  static constexpr int kBlockCount = kDescriptorLimit / kBlockSize;

  struct Entry {
    std::shared_ptr<DeviceFile> file;
    Entry* next_removed = nullptr;
  };
  using Block = std::array<std::atomic<Entry*>, kBlockSize>;

  std::atomic<Entry*>* slot_of(int fd) const;
  std::atomic<Entry*>& make_slot(int fd);
  Entry* take_unmarked();
  void retire(Entry* entry);
  void leave(std::atomic<const void*>& mark);
  void destroy_unmarked();

  // Blocks of slots, made as descriptors reach them and kept until the table goes.
  std::array<std::atomic<Block*>, kBlockCount> blocks_{};
  std::mutex mutex_;          // Guards adding and removing, and the next.
  Entry* removed_ = nullptr;  // Entries taken out that calls may still use, linked by `next_removed`.
  // How many entries `removed_` holds: a call that ends looks at it, and it is written only as files are closed and
  // destroyed.
  alignas(kCacheLineBytes) std::atomic<size_t> removed_count_ = 0;
};

}  // namespace quor::sim
