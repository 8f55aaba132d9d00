// The backing store beneath all allocators. It gets large regions of host or GPU memory, keeps those that come back for
// reuse, shares CPU windows on them, and charges all of it to the usage channels. The purge thread trims what it keeps.
//
// One mutex guards it all. An allocator may hold its own mutex when it calls; the hoard never calls an allocator.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <span>

#include "base/base.h"
#include "cmem/slab_core.h"
#include "cutils/dictionary.h"
#include "osu/sync.h"

namespace quor {

struct cmem_hoard;
struct cmem_hoard_provider;

enum class BackingKind : uint32_t { Host = 0, SameAddress = 1, Windowed = 2, Imported = 4 };

struct cmem_region_mapping {
  ListLink<cmem_region_mapping> in_region;
  ListLink<cmem_region_mapping> in_cache;  // While it has no references.
  cmem_region* region;
  uint32_t references;
  uint8_t* data;
  uint64_t offset;
  uint64_t size;

  uint64_t end() const { return offset + size; }
};

struct cmem_region {
  uint64_t address;
  uint64_t reserve;
  uint64_t committed;
  base_mem_handle handle;

  cmem_hoard_provider* provider;
  cmem_hoard_client* client;  // Null while it waits for reuse.
  uint64_t used;              // What its client needs of the committed size.
  uint64_t reclaimable;
  uint32_t reclaimable_round;  // The purge round in which its reclaimable bytes last became nonzero.
  uint64_t alias_references;
  IntrusiveList<cmem_region_mapping, &cmem_region_mapping::in_region> windows;  // By descending end.
  ListLink<cmem_region> in_hoard;
  ListLink<cmem_region> in_cache;
  ListLink<cmem_region> in_reclaimable;
};

// Regions are reused only among the clients of one provider.
struct cmem_hoard_provider {
  static constexpr unsigned kCacheListCount = 20;

  cmem_hoard* hoard;
  BackingKind kind;
  Flags<MemFlag> flags;
  uint32_t client_count;
  // By the reserve's power of two, each list in ascending order.
  std::array<IntrusiveList<cmem_region, &cmem_region::in_cache>, kCacheListCount> cache;
  ListLink<cmem_hoard_provider> link;
};

// An allocator's handle on a provider.
struct cmem_hoard_client {
  cmem_hoard_provider* provider;
  cutils_memusage_channel* channel;  // May be null.
  unsigned alignment_log2;
};

struct cmem_alias_piece {
  cmem_region* region;  // Null for a hole.
  uint64_t offset;
};

// Followed by its pieces.
struct cmem_alias_record {
  cmem_hoard* hoard;
  ListLink<cmem_alias_record> link;
  base_mem_handle handle;  // Null once one of its regions has been destroyed.
  uint64_t pages;
  size_t piece_count;

  std::span<cmem_alias_piece> pieces() { return {reinterpret_cast<cmem_alias_piece*>(this + 1), piece_count}; }
};

struct cmem_hoard {
  cctx_context* context = nullptr;
  std::mutex mutex;
  IntrusiveList<cmem_region, &cmem_region::in_hoard> regions;
  IntrusiveList<cmem_region, &cmem_region::in_reclaimable> reclaimable;             // Oldest first,
  IntrusiveList<cmem_region_mapping, &cmem_region_mapping::in_cache> idle_windows;  // as are these.
  IntrusiveList<cmem_alias_record, &cmem_alias_record::link> aliases;
  // Destroyed regions whose memory the kernel refused to take back, which each shrink offers it again.
  IntrusiveList<cmem_region, &cmem_region::in_hoard> unfreed;
  IntrusiveList<cmem_hoard_provider, &cmem_hoard_provider::link> providers;
  cutils_ptrdict providers_by_key;
  cmem_hoard_provider default_provider{};

  uint64_t committed_bytes = 0;
  uint64_t reclaimable_bytes = 0;
  uint64_t mapped_bytes = 0;
  uint64_t idle_window_bytes = 0;

  Thread purge_thread;
  Semaphore purge_wanted;
  SyncObject purge_stopped;
  bool purge_running = false;
  bool purge_posted = false;
  uint8_t idle_rounds = 0;    // Of the purge thread, since the last region request.
  uint32_t purge_rounds = 0;  // Run since init.
};

void cmem_hoard_init(cctx_context& context, cmem_hoard& hoard);
void cmem_hoard_term(cmem_hoard& hoard);

inline cmem_hoard_provider* cmem_hoard_default_provider(cmem_hoard& hoard) { return &hoard.default_provider; }
// These three give null when memory ran out, and pass a null provider on.
cmem_hoard_provider* cmem_hoard_find_provider(cmem_hoard& hoard, BackingKind kind, Flags<MemFlag> flags);
// Its one region is the given memory, which it never frees. It goes with its last client.
cmem_hoard_provider* cmem_hoard_import_provider(cmem_hoard& hoard, Flags<MemFlag> flags, base_mem_handle memory,
                                                uint64_t size);
cmem_client_ptr cmem_hoard_client_create(cmem_hoard_provider* provider, MemChannel channel);
void cmem_hoard_client_destroy(cmem_hoard_client* client);

// A region with at least these sizes, or null.
cmem_region* cmem_region_get(cmem_hoard_client& client, uint64_t committed, uint64_t reserve);
// Windows on it must not be used afterwards.
void cmem_region_put(cmem_region& region);
// Reads the committed size back from the kernel.
Result cmem_region_refresh(cmem_region& region, uint64_t& used);

// A window that covers the range, which is committed first; null on failure.
cmem_region_mapping* cmem_region_map(cmem_region& region, uint64_t offset, uint64_t size);
void cmem_region_unmap(cmem_region_mapping& window);
// Both do nothing unless the memory is CPU-cached and not coherent.
void cmem_region_sync_to_gpu(const cmem_region& region, const void* start, uint64_t size);
void cmem_region_sync_to_cpu(const cmem_region& region, const void* start, uint64_t size);

Result cmem_hoard_alias_create(cmem_hoard& hoard, Flags<MemFlag> flags, uint64_t size,
                               std::span<const cmem_alias_piece> pieces, cmem_alias_record*& record);
void cmem_hoard_alias_destroy(cmem_alias_record& record);

bool cmem_purge_thread_start(cmem_hoard& hoard);
void cmem_purge_thread_stop(cmem_hoard& hoard);

// ---- For the hoard's own files. The caller holds the mutex.

inline constexpr uint64_t kUnlimitedBudget = UINT64_MAX;

// Holds the mutex, and wakes the purge thread before letting go when there is something for it.
class [[nodiscard]] HoardLock {
 public:
  explicit HoardLock(cmem_hoard& hoard) : hoard_(hoard), lock_(hoard.mutex) {}
  ~HoardLock();

 private:
  cmem_hoard& hoard_;
  std::lock_guard<std::mutex> lock_;
};

// Zeroed memory for a record, charged to the hoard's channel.
void* cmem_hoard_record_alloc(cmem_hoard& hoard, size_t size);
void cmem_hoard_record_free(cmem_hoard& hoard, void* record);

template <typename Record>
Record* cmem_hoard_record_new(cmem_hoard& hoard, size_t trailing_bytes = 0) {
  void* memory = cmem_hoard_record_alloc(hoard, sizeof(Record) + trailing_bytes);
  return memory ? new (memory) Record{} : nullptr;
}

// Both release at least one item, oldest first, and go on until the budget of bytes is reached.
void cmem_hoard_shrink(cmem_hoard& hoard, uint64_t budget);
void cmem_hoard_drop_mappings(cmem_hoard& hoard, uint64_t budget);
// Shrinks a little when far more is kept than a busy driver is likely to reuse. Memory that became reclaimable in the
// purge round now running or the one before is left alone: a client that gives back all it holds and takes it again,
// as a command buffer does between two recordings, finds it in the cache.
void cmem_hoard_trim_excess(cmem_hoard& hoard);
// One round of the purge thread; takes the manager's mutex.
void cmem_purge_round(cmem_hoard& hoard);

void cmem_region_set_committed(cmem_region& region, uint64_t committed);
void cmem_region_update_reclaimable(cmem_region& region);
// Drops all references to the region's windows; `destroy` also unmaps them.
void cmem_region_close_windows(cmem_region& region, bool destroy);
void cmem_region_break_aliases(cmem_region& region);

}  // namespace quor
