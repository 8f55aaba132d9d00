#pragma once

#include <array>
#include <span>
#include <vector>

#include "cutils/bits.h"
#include "simulator/memory/address_space.h"
#include "simulator/memory/fault.h"
#include "simulator/memory/shared_access.h"

namespace quor::sim {

// Bytes of host memory that a message reads or writes, for one lane.
struct MemoryTouch {
  const uint8_t* host;
  uint64_t size;
  bool writes;

  bool races_with(const MemoryTouch& other) const {
    return (writes || other.writes) && host < other.host + other.size && other.host < host + size;
  }
};

// What a store leaves for memory once it completes.
struct DeferredStore {
  static constexpr size_t kMostBytes = 16;

  uint8_t* host;
  std::array<uint8_t, kMostBytes> bytes;
  uint32_t size;
};

// Appends the stores that write `size` bytes at `host`, in pieces of at most kMostBytes.
inline void defer_store(std::vector<DeferredStore>& stores, uint8_t* host, const void* bytes, uint64_t size) {
  for (uint64_t done = 0; done < size; done += DeferredStore::kMostBytes) {
    auto piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, DeferredStore::kMostBytes));
    DeferredStore& deferred = stores.emplace_back(DeferredStore{.host = host + done, .size = piece});
    std::memcpy(deferred.bytes.data(), static_cast<const uint8_t*>(bytes) + done, piece);
  }
}

// Checked access to GPU memory for one thread during one job. It remembers the regions that it has seen, so the
// pointers that it gives stay valid as long as it lives. A copy starts afresh and may go to another thread.
class GpuMemory {
 public:
  explicit GpuMemory(const AddressSpace& space) : space_(&space) {}
  GpuMemory(const GpuMemory& other) : space_(other.space_) {}

  const AddressSpace& address_space() const { return *space_; }

  // The host address of `size` bytes at a GPU address, or null unless they lie in one region that grants `access`.
  uint8_t* try_translate(uint64_t address, uint64_t size, Flags<Access> access) {
    const Window& window = windows_[window_index(address)];
    return window.allows(address, size, access) ? window.host + (address - window.address)
                                                : translate_slowly(address, size, access);
  }

  // The same, but throws a GpuFault that names `what`.
  uint8_t* translate(uint64_t address, uint64_t size, Flags<Access> access, const char* what = "memory") {
    uint8_t* host = try_translate(address, size, access);
    if (!host) raise_access_fault(address, size, access, what);
    if (watched_) note(host, size, access);
    return host;
  }

  // While `touches` is set, each access that `translate` grants is noted there, with those that `note` is told of:
  // the simulator's strict mode finds the messages that race in memory so.
  void watch(std::vector<MemoryTouch>* touches) { watched_ = touches; }
  std::vector<MemoryTouch>* watched() const { return watched_; }
  // An access of memory that the simulator keeps on the host, such as the tile buffer.
  void note(const uint8_t* host, uint64_t size, Flags<Access> access) {
    if (watched_) watched_->push_back({host, size, access.has(Access::Write)});
  }

  // While `stores` is set, what `store` is given to write waits there until the scoreboard completes the message: the
  // simulator's strict mode holds a message's writes so. Otherwise `store` writes at once.
  void defer(std::vector<DeferredStore>* stores) { deferred_ = stores; }
  bool defers() const { return deferred_ != nullptr; }
  void store(uint8_t* host, const void* bytes, uint64_t size) {
    if (deferred_) return defer_store(*deferred_, host, bytes, size);
    store_shared(host, bytes, size);
  }

  // The bytes from `address` to the end of what is committed in its region; empty for a bad address.
  std::span<uint8_t> rest_of_region(uint64_t address, Flags<Access> access);

  template <typename T>
  T read(uint64_t address, const char* what = "memory") {
    return load_unaligned<T>(translate(address, sizeof(T), Access::Read, what));
  }

  template <typename T>
  void write(uint64_t address, const T& value, const char* what = "memory") {
    store_unaligned(translate(address, sizeof(T), Access::Write, what), value);
  }

 private:
  // The committed part of a region.
  struct Window {
    uint64_t address = 0;
    uint64_t size = 0;
    uint8_t* host = nullptr;
    Flags<Access> rights;

    bool allows(uint64_t first, uint64_t count, Flags<Access> access) const {
      uint64_t offset = first - address;
      return offset < size && count <= size - offset && rights.has(access);
    }
  };

  static constexpr size_t kWindowCount = 64;
  static constexpr unsigned kPageShift = 12;
  static size_t window_index(uint64_t address) { return (address >> kPageShift) % kWindowCount; }

  uint8_t* translate_slowly(uint64_t address, uint64_t size, Flags<Access> access);
  Region* find_region(uint64_t address);
  [[noreturn]] void raise_access_fault(uint64_t address, uint64_t size, Flags<Access> access, const char* what);

  const AddressSpace* space_;
  std::vector<MemoryTouch>* watched_ = nullptr;
  std::vector<DeferredStore>* deferred_ = nullptr;
  std::array<Window, kWindowCount> windows_;
  std::map<uint64_t, std::shared_ptr<Region>, std::greater<>> seen_;
};

}  // namespace quor::sim
