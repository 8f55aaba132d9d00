// Objects of one size in slabs of up to 64 slots: the core of the pools, and the store of the other allocators'
// records. It does not lock.
#pragma once

#include <memory>

#include "cmem/flags.h"
#include "cutils/list.h"
#include "cutils/result.h"

namespace quor {

struct cctx_context;
struct cmem_hoard_client;
struct cmem_region;
class cmem_slab_core;

struct cmem_client_deleter {
  void operator()(cmem_hoard_client* client) const;
};
using cmem_client_ptr = std::unique_ptr<cmem_hoard_client, cmem_client_deleter>;

struct cmem_slab {
  uint64_t free_slots;
  uint32_t live_count;
  uint32_t slot_count;
  uint64_t first_slot;
  cmem_slab_core* core;
  ListLink<cmem_slab> link;
  cmem_region* slot_region;
  cmem_region* header_region;
};

class cmem_slab_core {
 public:
  struct Slot {
    uint64_t address = 0;
    cmem_slab* slab = nullptr;
  };

  // Slots lie so that their address plus `offset` is aligned to the slot size. Both clients must outlive the core.
  void init(cmem_hoard_client& headers, cmem_hoard_client& memory, bool keep, size_t object_size, size_t offset);
  // Without `keep`, a slab whose last object is freed is given back at once, unless this is on: then the core keeps
  // one empty slab, and gives back only a second. Objects that are made and freed a few at a time then do not take a
  // slab from the backing store and give it back each time.
  void keep_one_empty() { keeps_one_empty_ = true; }
  // Gives every slab back.
  void term();
  // Frees every object.
  void reset();

  // An empty slot when memory ran out.
  Slot allocate();
  void free(Slot slot);

  // For records that have a `slab` member.
  template <typename Record>
  Record* create() {
    Slot slot = allocate();
    if (!slot.slab) return nullptr;
    auto* record = new (reinterpret_cast<void*>(slot.address)) Record{};
    record->slab = slot.slab;
    return record;
  }
  template <typename Record>
  void destroy(Record& record) {
    free({reinterpret_cast<uint64_t>(&record), record.slab});
  }

  size_t slot_size() const { return size_t{1} << slot_size_log2_; }

 private:
  cmem_slab* add_slab();
  void release_slab(cmem_slab& slab);

  IntrusiveList<cmem_slab, &cmem_slab::link> slabs_;  // Those with free slots come first.
  cmem_hoard_client* headers_ = nullptr;
  cmem_hoard_client* memory_ = nullptr;
  size_t offset_ = 0;
  unsigned slot_size_log2_ = 0;
  bool keep_ = false;
  bool keeps_one_empty_ = false;
  cmem_slab* empty_ = nullptr;  // The empty slab kept, if any.
};

}  // namespace quor
